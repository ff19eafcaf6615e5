#include "harness/path_text.hpp"

#include <algorithm>

#include "model/text.hpp"

namespace elvarin::harness {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kShellSafePunctuation = "/._-:@%+=,";
constexpr std::string_view kVerbatimUnc = R"(\\?\UNC\)";
constexpr std::string_view kVerbatim = R"(\\?\)";

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_shell_safe(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || kShellSafePunctuation.find(c) != std::string_view::npos;
}

}  // namespace

std::string path_text(const fs::path& path) { return model::replace_invalid_utf8(path.native()); }

std::string shell_quote(std::string_view text) {
  if (!text.empty() && std::all_of(text.begin(), text.end(), is_shell_safe)) return std::string(text);
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += R"('\'')";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string command_line(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    line += shell_quote(model::replace_invalid_utf8(arg));
  }
  return line;
}

fs::path strip_verbatim(const fs::path& path) {
  const std::string& text = path.native();
  if (text.starts_with(kVerbatimUnc)) return R"(\\)" + text.substr(kVerbatimUnc.size());
  const std::size_t drive = kVerbatim.size();
  if (text.starts_with(kVerbatim) && text.size() > drive + 1 && is_ascii_letter(text[drive]) && text[drive + 1] == ':') {
    return text.substr(drive);
  }
  return path;
}

}  // namespace elvarin::harness
