#include "platform/temporary_files.hpp"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <charconv>

#include "platform/environment.hpp"
#include "platform/random.hpp"

namespace elvarin::platform {
namespace {

constexpr std::string_view kMarker = ".tmp-";
constexpr std::size_t kRandomBytes = 8;
constexpr std::size_t kRandomDigits = 2 * kRandomBytes;
// An unlucky draw meeting another process's file is retried; so many in a row means something else.
constexpr int kAttempts = 16;

std::string random_hex() {
  std::array<unsigned char, kRandomBytes> bytes{};
  random_bytes(bytes.data(), bytes.size());
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

bool is_lower_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::string temporary_name(std::string_view target) {
  return std::string(".")
      .append(target)
      .append(kMarker)
      .append(std::to_string(process_id()))
      .append("-")
      .append(random_hex());
}

std::optional<TemporaryName> parse_temporary_name(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  const auto marker = name.rfind(kMarker);
  if (marker == std::string_view::npos || marker <= 1) return std::nullopt;
  std::string_view rest = name.substr(marker + kMarker.size());
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  const std::string_view random = rest.substr(dash + 1);
  if (random.size() != kRandomDigits || !is_lower_hex(random)) return std::nullopt;
  long pid = 0;
  const auto digits = rest.substr(0, dash);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return TemporaryName{std::string(name.substr(1, marker - 1)), pid};
}

std::expected<CreatedTemporary, std::error_code> create_temporary(int folder, std::string_view target,
                                                                  unsigned mode) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string name = temporary_name(target);
    UniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         static_cast<mode_t>(mode)));
    if (fd) return CreatedTemporary{std::move(name), std::move(fd)};
    if (errno != EEXIST) return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace elvarin::platform
