#include <string>
#include <string_view>
#include <type_traits>

#include "engine/engine.hpp"
#include "model/text.hpp"

namespace elvarin::engine {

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
          return "invalid device name: " + model::quoted_literal(r.name);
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
