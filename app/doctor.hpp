// `elvarin-mcp doctor`: explains, in French, what would stop an agent from using the library.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace elvarin::app {

std::expected<void, std::string> run_doctor(const std::filesystem::path& library);

}  // namespace elvarin::app
