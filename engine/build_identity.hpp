// The name of this build of the program, for the projection cache: a cache written by any other build
// is never read, since another build may resolve the same operations differently.
#pragma once

#include <string>
#include <string_view>

namespace elvarin::engine {

// The SHA-256 of the program's sources, compiler and flags, computed when it was built
// (engine/source_digest.cmake).
std::string_view source_digest();

// "elvarin-mcp <source digest> sqlite <version>": SQLite is loaded at run time and writes the image.
std::string build_identity();

}  // namespace elvarin::engine
