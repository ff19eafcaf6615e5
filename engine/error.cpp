#include <cstdio>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/engine.hpp"

namespace elvarin::engine {
namespace {

// The name between double quotation marks, with quotation marks, backslashes and control characters
// escaped, so that an invisible or multi-line name still shows on one line.
std::string quoted_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u{%x}", byte);
          out += escape;
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string EngineError::message() const {
  return std::visit(
      [](const auto& r) -> std::string {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, store::StoreError> || std::is_same_v<R, sync::StorageError> ||
                      std::is_same_v<R, model::RankError>) {
          return r.message();
        } else if constexpr (std::is_same_v<R, JsonFailure>) {
          return "serialization: " + r.message;
        } else if constexpr (std::is_same_v<R, NotFound>) {
          return "not found: " + r.what;
        } else if constexpr (std::is_same_v<R, InvalidDevice>) {
          return "invalid device name: " + quoted_literal(r.name);
        } else if constexpr (std::is_same_v<R, DeviceCloned>) {
          return "device \u201c" + r.device + "\u201d is cloned: another copy writes to its journal";
        } else if constexpr (std::is_same_v<R, ReadOnly>) {
          return "the library is open read-only";
        } else {
          static_assert(std::is_same_v<R, NewerFormat>);
          return "operation in format " + std::to_string(r.found) + ", newer than the supported format " +
                 std::to_string(r.supported);
        }
      },
      reason);
}

}  // namespace elvarin::engine
