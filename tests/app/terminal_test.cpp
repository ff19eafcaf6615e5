// What the program does when a person, not a harness, sits at the terminal: setup asks before each
// change, and serving says what it waits for.
#include <filesystem>
#include <string>

#include "tests/app/flows.hpp"

namespace elvarin::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(Flows, TerminalAnswersAcceptOrSkip) {
  for (const std::string_view harness : {kClaudeDesktop, kCursor, kWindsurf, kGemini, kCodex, kClaudeCode}) install(harness);
  const Terminal terminal;
  // return, " Oui ", "n", "YES", "non", then the end of input (^D on an empty line)
  terminal.type("\n Oui \nn\nYES\nnon\n\x04");
  Launch asked = launch({"--library", library().string(), "setup", "--binary", program()});
  asked.stdin_from = terminal.path();
  const Finished run = run_elvarin_mcp(asked);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, header(kNotActivated) + "\n" +
                         "Claude Desktop : ajouter « elvarin » ? [O/n]   Claude Desktop : fait\n"
                         "Cursor : ajouter « elvarin » ? [O/n]   Cursor : fait\n"
                         "Windsurf : ajouter « elvarin » ? [O/n]   ignoré\n"
                         "Gemini CLI : ajouter « elvarin » ? [O/n]   Gemini CLI : fait\n"
                         "Codex : ajouter « elvarin » ? [O/n]   ignoré\n"
                         "Claude Code : ajouter « elvarin » ? [O/n]   Claude Code : fait\n"
                         "\nRedémarrez Claude Desktop, Cursor, Gemini CLI et Claude Code pour qu'ils découvrent Elvarin.\n" +
                         std::string(kReminder));
  EXPECT_FALSE(fs::exists(config(kWindsurf)));
  EXPECT_FALSE(fs::exists(config(kCodex)));
}

TEST_F(Flows, ServeStartedInATerminalSaysWhatItWaitsFor) {
  writer().write_access(true, false);
  const Terminal terminal;
  terminal.type(std::string(kWaitsForTheLibrary) + "\x04");  // Ctrl-D on an empty line ends the input
  Launch by_hand = launch({"--library", library().string()});
  by_hand.stdin_from = terminal.path();
  const Finished run = run_elvarin_mcp(by_hand);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "elvarin-mcp : en attente d'un client MCP sur l'entrée standard (une requête JSON-RPC par ligne) ; "
                     "Ctrl-D pour quitter\n"
                     "elvarin-mcp : 0 opération(s) lue(s), lecture seule\n");
  // a harness's pipe gets the report alone
  Launch piped_launch = launch({"--library", library().string()});
  piped_launch.stdin_from.reset();
  piped_launch.input = std::string(kWaitsForTheLibrary);
  const Finished piped = run_elvarin_mcp(piped_launch);
  EXPECT_EQ(piped.err, "elvarin-mcp : 0 opération(s) lue(s), lecture seule\n");
}

}  // namespace
}  // namespace elvarin::testing
