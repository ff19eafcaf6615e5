#include "engine/build_identity.hpp"

#include "store/image.hpp"

namespace elvarin::engine {

std::string build_identity() {
  return std::string("elvarin-mcp ").append(source_digest()).append(" sqlite ").append(store::sqlite_version());
}

}  // namespace elvarin::engine
