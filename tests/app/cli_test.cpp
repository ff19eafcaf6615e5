// The command line of the built program: help and version, rejected command lines, the library
// checks that every mode shares, and where --library may stand.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mcp/access.hpp"
#include "tests/app/child_process.hpp"
#include "tests/support/library_writer.hpp"

namespace elvarin::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoLibraryLine =
    "elvarin-mcp : indiquez la bibliothèque avec --library <dossier> (ou la variable ELVARIN_LIBRARY) : c'est "
    "le dossier choisi dans Réglages d'Elvarin\n";

std::string not_activated_line() {
  return "elvarin-mcp : " + std::string(mcp::McpDenied{mcp::McpDenied::Reason::NotEnabled}.french_text()) + "\n";
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(CommandLine, VersionPrintsNameAndNumber) {
  for (const std::string flag : {"--version", "-V"}) {
    const auto run = run_elvarin_mcp({.args = {flag}});
    EXPECT_EQ(run.status, 0) << flag;
    EXPECT_EQ(run.out, "elvarin-mcp 1.0.0\n") << flag;
    EXPECT_EQ(run.err, "") << flag;
  }
}

// The code points of the longest line.
std::size_t widest_line(std::string_view text) {
  std::size_t widest = 0;
  std::size_t width = 0;
  for (const char c : text) {
    if (c == '\n') {
      widest = std::max(widest, width);
      width = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++width;
    }
  }
  return std::max(widest, width);
}

TEST(CommandLine, HelpShowsTheOptionsOnStandardOutput) {
  const auto help = run_elvarin_mcp({.args = {"--help"}});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const std::string_view part : {
           "Serveur MCP d'Elvarin : tâches, projets et recherche pour les agents IA",
           "Utilisation : elvarin-mcp [OPTIONS] [SOUS-COMMANDE]",
           "--library <dossier>   Le dossier choisi dans Réglages d'Elvarin",
           "Inscrit le serveur dans les harnais d'agents installés",
           "-V,--version",
           "Sous-commandes :",
           // what a harness runs, the variables and the exit statuses
           "Sans sous-commande, elvarin-mcp sert la bibliothèque sur l'entrée et la sortie\nstandard",
           "  ELVARIN_LIBRARY       la bibliothèque, à défaut de --library\n",
           "  ELVARIN_MCP_NO_CACHE  ",
           "Codes de sortie :\n  0  réussite\n  1  échec",
           "\n  2  ligne de commande incomprise",
       }) {
    EXPECT_TRUE(contains(help.out, part)) << part << "\n" << help.out;
  }
  for (const std::string_view english : {"Usage", "Options:", "Subcommands", "Print this", "Display program", "Env:",
                                         "<LIBRARY>"}) {
    EXPECT_FALSE(contains(help.out, english)) << english << "\n" << help.out;
  }
  EXPECT_EQ(run_elvarin_mcp({.args = {"-h"}}).out, help.out);
  EXPECT_EQ(run_elvarin_mcp({.args = {"help"}}).out, help.out);
}

// Each subcommand's help names the --library it needs, which is an option of the program itself.
TEST(CommandLine, HelpOfEachSubcommand) {
  const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
      {"setup",
       {"--yes", "Ne demande pas de confirmation", "--dry-run", "Montre ce qui serait fait, sans rien écrire",
        "--binary <chemin>", "Programme à inscrire (par défaut : celui-ci)",
        "La bibliothèque : --library <dossier>, avant ou après setup,\nou la variable ELVARIN_LIBRARY.",
        "  elvarin-mcp setup --library <dossier>\n"}},
      {"doctor",
       {"La bibliothèque : --library <dossier>, avant ou après doctor,", "  elvarin-mcp doctor --library <dossier>\n"}},
  };
  for (const auto& [command, parts] : cases) {
    const auto help = run_elvarin_mcp({.args = {command, "--help"}});
    EXPECT_EQ(help.status, 0);
    for (const std::string_view part : parts) EXPECT_TRUE(contains(help.out, part)) << part << "\n" << help.out;
    EXPECT_FALSE(contains(help.out, "<BINARY>")) << help.out;
    EXPECT_EQ(run_elvarin_mcp({.args = {"help", command}}).out, help.out);
  }
}

TEST(CommandLine, EveryHelpLineFitsEightyColumns) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"setup", "--help"}, {"doctor", "--help"}, {"help", "help"}, {"bogus"}}) {
    const auto run = run_elvarin_mcp({.args = args});
    EXPECT_LE(widest_line(run.out + run.err), 80u) << run.out << run.err;
  }
}

TEST(CommandLine, RejectedCommandLinesExitTwoWithUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"bogus"},          {"--bogus"},     {"doctor", "--bogus"},       {"--library"},
      {"-l", "/tmp"},     {"doctor", "setup"}, {"setup", "--yes=maybe"}, {"help", "bogus"},
      {"setup", "--binary"},
  };
  for (const auto& args : cases) {
    const auto run = run_elvarin_mcp({.args = args});
    EXPECT_EQ(run.status, 2) << args.front();
    EXPECT_EQ(run.out, "") << args.front();
    EXPECT_TRUE(contains(run.err, "\nUtilisation : elvarin-mcp [OPTIONS] [SOUS-COMMANDE]\n"
                                  "Lancez elvarin-mcp --help pour en savoir plus.\n"))
        << run.err;
  }
}

TEST(CommandLine, RejectionsAreSaidInFrench) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"bogus"}, "argument inattendu : bogus"},
      {{"doctor", "--bogus"}, "argument inattendu : --bogus"},
      {{"-l", "/tmp"}, "arguments inattendus : -l /tmp"},
      {{"--library"}, "--library : il manque sa valeur"},
      {{"setup", "--binary"}, "--binary : il manque sa valeur"},
      {{"setup", "--yes=maybe"}, "--yes ne prend pas de valeur"},
      {{"help", "bogus"}, "sous-commande inconnue : bogus (setup ou doctor)"},
  };
  for (const auto& [args, line] : cases) {
    const auto run = run_elvarin_mcp({.args = args});
    EXPECT_TRUE(run.err.starts_with(line + "\nUtilisation : ")) << run.err;
  }
}

TEST(CommandLine, EveryModeNeedsALibrary) {
  const std::vector<Launch> cases = {
      {.args = {}},
      {.args = {"setup", "--dry-run"}},
      {.args = {"doctor"}},
      {.args = {}, .env = {{"ELVARIN_LIBRARY", ""}}},  // an empty variable names no folder
      {.args = {"--library", ""}},
  };
  for (const auto& launch : cases) {
    const auto run = run_elvarin_mcp(launch);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, kNoLibraryLine);
    EXPECT_EQ(run.out, "");
  }
}

TEST(CommandLine, LibraryMustNameAFolder) {
  const TempDir scratch;
  const fs::path file = scratch.path() / "notes.txt";
  std::ofstream(file) << "x";
  fs::create_symlink(scratch.path() / "gone", scratch.path() / "dangling");
  const std::vector<std::string> paths = {
      file.string(),
      (scratch.path() / "missing").string(),
      (scratch.path() / "dangling").string(),
      (scratch.path() / "missing" / ".." / ".").string(),  // shown exactly as typed
  };
  for (const auto& path : paths) {
    for (const auto& mode : std::vector<std::vector<std::string>>{{}, {"doctor"}, {"setup", "--dry-run"}}) {
      auto args = mode;
      args.insert(args.end(), {"--library", path});
      const auto run = run_elvarin_mcp({.args = args});
      EXPECT_EQ(run.status, 1) << path;
      EXPECT_EQ(run.err, "elvarin-mcp : " + path + " n'est pas un dossier\n");
      EXPECT_EQ(run.out, "");
    }
  }
}

TEST(CommandLine, SymbolicLinkToAFolderIsAFolder) {
  const TempDir scratch;
  fs::create_directory(scratch.path() / "library");
  fs::create_directory_symlink(scratch.path() / "library", scratch.path() / "link");
  // Past the folder check, serving stops at the missing access file.
  const auto run = run_elvarin_mcp({.args = {"--library", (scratch.path() / "link").string()}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, not_activated_line());
}

TEST(CommandLine, VariableNamesTheLibraryUnlessTheOptionIsGiven) {
  const TempDir library;
  LibraryWriter(library.path()).write_access(true, false);
  const std::string missing = (library.path() / "missing").string();
  const std::string report = "elvarin-mcp : 0 opération(s) lue(s), lecture seule\n";

  const auto from_variable = run_elvarin_mcp(
      {.env = {{"ELVARIN_LIBRARY", library.path().string()}}, .input = std::string(kWaitsForTheLibrary)});
  EXPECT_EQ(from_variable.status, 0);
  EXPECT_EQ(from_variable.err, report);

  const auto option_wins = run_elvarin_mcp({.args = {"--library", missing}, .env = {{"ELVARIN_LIBRARY", library.path().string()}}});
  EXPECT_EQ(option_wins.err, "elvarin-mcp : " + missing + " n'est pas un dossier\n");

  const auto option_wins_again = run_elvarin_mcp({.args = {"--library", library.path().string()},
                                                  .env = {{"ELVARIN_LIBRARY", missing}},
                                                  .input = std::string(kWaitsForTheLibrary)});
  EXPECT_EQ(option_wins_again.status, 0);
  EXPECT_EQ(option_wins_again.err, report);
}

TEST(CommandLine, LibraryStandsBeforeOrAfterTheSubcommand) {
  const TempDir library;
  const std::string path = library.path().string();
  const std::vector<std::vector<std::vector<std::string>>> spellings = {
      {{"--library", path, "doctor"}, {"doctor", "--library", path}, {"doctor", "--library=" + path}},
      {{"--library", path, "setup", "--dry-run"},
       {"setup", "--dry-run", "--library", path},
       {"setup", "--library", path, "--dry-run"}},
  };
  for (const auto& same_command : spellings) {
    const TempDir home;  // the same empty home for every spelling: the reports must match
    const auto first = run_elvarin_mcp({.args = same_command.front(), .env = {{"HOME", home.path().string()}}});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out, "") << "the mode's report goes to standard output";
    for (const auto& args : same_command) {
      const auto run = run_elvarin_mcp({.args = args, .env = {{"HOME", home.path().string()}}});
      EXPECT_EQ(run.status, first.status);
      EXPECT_EQ(run.out, first.out);
      EXPECT_EQ(run.err, first.err);
    }
  }
}

}  // namespace
}  // namespace elvarin::testing
