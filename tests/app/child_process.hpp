// Runs the built elvarin-mcp as a child process, the way a harness or a terminal does, and collects
// what it wrote and how it ended.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elvarin::testing {

// Every member has a default so that callers can name only what they need.
struct Launch {
  std::vector<std::string> args{};
  // Variables to set, or to unset with nothing. ELVARIN_LIBRARY is unset unless given here; HOME is a
  // fresh empty folder unless given, so no test touches the user's writer slots or harnesses.
  std::map<std::string, std::optional<std::string>> env{};
  std::string input{};  // standard input, unless `stdin_from` is given
  std::optional<std::filesystem::path> stdin_from{};
  std::optional<std::filesystem::path> stdout_to{};  // standard output, collected unless given
};

struct Finished {
  int status = -1;  // the exit status, or 128 + the signal that ended the process
  std::string out;
  std::string err;
};

// A request line that waits for the library to be open (a tool call refused for its argument), for a
// serving run whose report or cache must be there when its input ends: the end of input ends the
// process without waiting for an opening no request used.
inline constexpr std::string_view kWaitsForTheLibrary =
    R"({"jsonrpc":"2.0","id":0,"method":"tools/call","params":{"name":"get_item","arguments":{"id":"abc"}}})"
    "\n";
// Its answer, on a library that agents may read.
inline constexpr std::string_view kLibraryWaitedFor =
    R"({"id":0,"jsonrpc":"2.0","result":{"content":[{"text":"id too short: give at least 6 characters",)"
    R"("type":"text"}],"isError":true}})"
    "\n";

Finished run_elvarin_mcp(const Launch& launch);
// Another program (a harness's own command line, to read back what setup wrote) launched the same way.
Finished run_program(const std::filesystem::path& program, const Launch& launch);

}  // namespace elvarin::testing
