// Projection cache files that are cut, damaged or forged must decode or fail with an error, never crash.
// Random bytes almost never carry a trailer with the right digest, so an input that does not end with
// the magic text is taken as the opening's bytes and wrapped first (an image of its first byte's
// length, then the opening, then a trailer that fits): that way the opening's decoder is fuzzed too.
// What decodes must encode again to a file that decodes to the same bytes.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/cache_file.hpp"
#include "fuzz/invariant.hpp"
#include "sync/library.hpp"

namespace {

using elvarin::engine::decode_cache;
using elvarin::engine::encode_cache;
using elvarin::store::Image;

constexpr std::string_view kMagicStart = "elvarin-cache-";

Image image_of(std::string_view bytes) {
  auto image = Image::allocate(bytes.size());
  elvarin::fuzz::require(image.has_value(), "a small image can be allocated");
  if (!bytes.empty()) std::memcpy(image->data(), bytes.data(), bytes.size());
  return std::move(*image);
}

std::string text_of(const Image& image) { return {reinterpret_cast<const char*>(image.data()), image.size()}; }

// The file that a valid trailer around `opening` makes, the first byte giving the image's length.
std::string wrapped(std::string_view input) {
  const std::size_t image_size = input.empty() ? 0 : static_cast<unsigned char>(input.front()) % 32;
  if (!input.empty()) input.remove_prefix(1);
  const std::string image(image_size, 'i');
  const std::string body = image + std::string(input);
  auto number = [](std::uint64_t value) {
    std::string bytes;
    for (int shift = 0; shift < 64; shift += 8) bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    return bytes;
  };
  return body + number(image_size) + number(input.size()) + elvarin::sync::sha256_hex(body) + "elvarin-cache-3\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool whole_file = input.size() > 16 && input.substr(input.size() - 16).starts_with(kMagicStart);
  auto decoded = decode_cache(image_of(whole_file ? std::string(input) : wrapped(input)));
  if (!decoded) return 0;
  auto encoded = encode_cache(std::move(decoded->image), decoded->opening);
  elvarin::fuzz::require(encoded.has_value(), "a decoded cache encodes again");
  const std::string first = text_of(*encoded);
  auto again = decode_cache(std::move(*encoded));
  elvarin::fuzz::require(again.has_value(), "an encoded cache decodes");
  auto reencoded = encode_cache(std::move(again->image), again->opening);
  elvarin::fuzz::require(reencoded.has_value() && text_of(*reencoded) == first,
                         "decoding and encoding again gives the same file");
  return 0;
}
