// Serving: the access check, the writer slot, the engine, the report lines and the stdio loop.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace elvarin::app {

std::expected<void, std::string> serve(const std::filesystem::path& library);

}  // namespace elvarin::app
