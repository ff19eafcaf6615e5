// How paths are written where a person or a harness reads them: as UTF-8 text in a configuration
// file, quoted for a shell in a command to paste, and without Windows' verbatim prefix.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace elvarin::harness {

std::string path_text(const std::filesystem::path& path);  // invalid UTF-8 replaced by U+FFFD
// Bare when non-empty and made only of ASCII letters, digits and "/._-:@%+=,"; otherwise single-quoted
// with each ' written as '\''.
std::string shell_quote(std::string_view text);
// The arguments joined by spaces, each quoted as shell_quote does: a command to paste as it is.
std::string command_line(const std::vector<std::string>& args);
// `\\?\UNC\x` becomes `\\x`, `\\?\C:...` becomes `C:...`; any other path is returned unchanged.
std::filesystem::path strip_verbatim(const std::filesystem::path& path);

}  // namespace elvarin::harness
