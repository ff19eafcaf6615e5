#include "sync/library.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdlib>

namespace elvarin::sync {

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // EVP_Digest fails only when OpenSSL cannot allocate its context. Going on would write or check a
  // seal against a digest that is not the data's, so this is treated like any allocation failure.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) std::abort();
  constexpr std::string_view kHex = "0123456789abcdef";
  constexpr std::size_t kSha256Bytes = 32;
  std::string hex;
  hex.reserve(2 * kSha256Bytes);
  for (std::size_t i = 0; i < kSha256Bytes; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace elvarin::sync
