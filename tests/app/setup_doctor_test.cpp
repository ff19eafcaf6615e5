// `setup` and `doctor` as a person runs them: the built program with a temporary home folder, a fake
// `claude` first on PATH that records its arguments, and standard input from /dev/null or a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/codex_config.hpp"
#include "harness/setup.hpp"
#include "mcp/access.hpp"
#include "mcp/writer_slots.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "tests/app/child_process.hpp"
#include "tests/support/library_writer.hpp"

namespace elvarin::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFakeClaude = R"(#!/bin/sh
for argument in "$@"; do printf '<%s>' "$argument"; done >> "$CLAUDE_LOG"
echo >> "$CLAUDE_LOG"
echo "claude wrote this on its standard output"
if [ "$2" = add ] && [ -n "$CLAUDE_ADD_ERROR" ]; then printf '%s\n' "$CLAUDE_ADD_ERROR" >&2; exit 1; fi
exit 0
)";
constexpr std::string_view kNotActivated =
    "Droits : le serveur MCP n'est pas activé : activez-le dans les réglages d'Elvarin (Automatisation).";
constexpr std::string_view kReminder =
    "Pensez à activer le MCP dans Elvarin (Réglages › Automatisation) : tant qu'il est désactivé, le serveur "
    "refuse de démarrer.\n";

// A harness's own command line on the PATH the tests run with. CI installs none, so the tests that
// read back what setup wrote with the real program are skipped there.
std::optional<fs::path> installed_program(std::string_view name) {
  const std::string path = platform::variable("PATH").value_or("");
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const fs::path candidate = fs::path(path.substr(start, end - start)) / name;
    if (end > start && platform::is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// A pseudo-terminal whose keys are typed before the program reads them; the test keeps the terminal
// side open so that what was typed waits in its line buffer.
class Terminal {
 public:
  Terminal() {
    controller_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (controller_ < 0 || ::grantpt(controller_) != 0 || ::unlockpt(controller_) != 0) {
      throw std::runtime_error("no pseudo-terminal on this machine");
    }
    path_ = ::ptsname(controller_);
    terminal_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
  }
  ~Terminal() {
    ::close(terminal_);
    ::close(controller_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void type(std::string_view keys) const { ASSERT_EQ(::write(controller_, keys.data(), keys.size()), ssize_t(keys.size())); }
  const fs::path& path() const { return path_; }

 private:
  int controller_ = -1;
  int terminal_ = -1;
  fs::path path_;
};

class Flows : public ::testing::Test {
 protected:
  Flows() {
    fs::create_directories(home());
    fs::create_directories(library());
    write_text(bin() / "claude", kFakeClaude);
    fs::permissions(bin() / "claude", fs::perms::owner_all);
    write_text(program(), "#!/bin/sh\n");
    fs::permissions(program(), fs::perms::owner_all);
  }

  // The program setup registers: it must exist and be executable.
  std::string program() const { return (scratch_.path() / "Elvarin Tools" / "elvarin-mcp").string(); }

  fs::path home() const { return scratch_.path() / "home"; }
  fs::path library() const { return scratch_.path() / "Mes tâches"; }
  fs::path bin() const { return scratch_.path() / "bin"; }
  fs::path claude_log() const { return scratch_.path() / "claude.log"; }
  fs::path scratch() const { return scratch_.path(); }
  std::string library_text() const { return fs::canonical(library()).string(); }
  LibraryWriter writer() const { return LibraryWriter(library()); }

  Launch launch(std::vector<std::string> args) const {
    Launch launch{.args = std::move(args)};
    launch.env = {{"HOME", home().string()},
                  {"USERPROFILE", std::nullopt},
                  {"PATH", bin().string() + ":/usr/bin:/bin"},
                  {"HOSTNAME", "Test-Host.local"},
                  {"CLAUDE_LOG", claude_log().string()},
                  {"TMPDIR", scratch_.path().string()}};
    launch.stdin_from = "/dev/null";
    return launch;
  }
  Finished setup(std::vector<std::string> flags) const {
    std::vector<std::string> args = {"--library", library().string(), "setup", "--binary", program()};
    args.insert(args.end(), flags.begin(), flags.end());
    return run_elvarin_mcp(launch(std::move(args)));
  }
  // The harness's program with this test's home folder and the PATH the tests run with (it may be a
  // Node script).
  Finished run_harness(const fs::path& program, std::vector<std::string> args) const {
    Launch launch{.args = std::move(args)};
    launch.env = {{"HOME", home().string()},   {"USERPROFILE", std::nullopt}, {"CODEX_HOME", std::nullopt},
                  {"COPILOT_HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}};
    launch.stdin_from = "/dev/null";
    return run_program(program, launch);
  }
  Finished doctor() const { return run_elvarin_mcp(launch({"doctor", "--library", library().string()})); }

  std::string header(std::string_view rights) const {
    return "Serveur : " + program() + "\nBibliothèque : " + library_text() + "\n" + std::string(rights) +
           "\n";
  }
  fs::path config(std::size_t harness) const { return harness::known_harnesses(home())[harness].config_path; }
  void install(std::size_t harness) const { fs::create_directories(harness::known_harnesses(home())[harness].app_dir); }
  std::string entry_json() const { return harness::merge_json(std::nullopt, harness::kMcpServersKey, harness::server_entry(program(), library_text())).value(); }

  fs::path lock_folder() const { return home() / "Library" / "Application Support" / "Elvarin"; }

 private:
  TempDir scratch_;
};

enum HarnessIndex : std::size_t { kClaudeDesktop, kCursor, kWindsurf, kGemini, kCodex, kClaudeCode, kVsCode, kCopilot, kQwen };

TEST_F(Flows, SetupWithoutTerminalNeedsYes) {
  install(kCursor);
  const Finished run = run_elvarin_mcp(launch({"--library", library().string(), "setup"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "elvarin-mcp : pas de terminal pour demander confirmation : ajoutez --yes\n");
  // without --binary the program registers itself
  EXPECT_EQ(run.out, "Serveur : " + fs::canonical(ELVARIN_MCP_BINARY).string() + "\nBibliothèque : " +
                         library_text() + "\n" + std::string(kNotActivated) + "\n\n");
  EXPECT_FALSE(fs::exists(config(kCursor)));
}

TEST_F(Flows, SetupWithoutHarnessPrintsTheSnippetOnly) {
  const Finished run = setup({"--yes"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, header(kNotActivated) + "\n" +
                         "Aucun harnais connu n'a été trouvé sur cette machine. Configuration à copier :\n\n" +
                         harness::generic_snippet(program(), library_text()) + "\n");
}

TEST_F(Flows, DryRunShowsEachFileAndEntryAndWritesNothing) {
  writer().write_access(true, true);
  install(kCursor);
  write_text(config(kCursor), R"({"mcpServers": {"elvarin": {}}})");
  write_text(config(kWindsurf), entry_json());
  write_text(config(kGemini), "{,}");
  install(kCodex);
  install(kClaudeCode);

  const Finished run = setup({"--dry-run"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, header("Droits : OK, lecture et modification autorisées.") + "\n" +
                         "Simulation : rien n'est écrit, voici ce qui serait fait.\n"
                         "  Cursor : remplacerait « elvarin » dans « mcpServers » de " + config(kCursor).string() + " :\n"
                         "      {\n"
                         "        \"args\": [\n"
                         "          \"--library\",\n"
                         "          \"" + library_text() + "\"\n"
                         "        ],\n"
                         "        \"command\": \"" + program() + "\"\n"
                         "      }\n"
                         "  Windsurf : déjà à jour (" + config(kWindsurf).string() + ")\n"
                         "  Gemini CLI : ÉCHEC, le fichier n'est pas du JSON valide (parse error at line 1, column 2: "
                         "syntax error while parsing object key - unexpected ','; expected string literal) : je ne le "
                         "modifie pas\n"
                         "  Codex : ajouterait à la fin de " + config(kCodex).string() + " :\n"
                         "      [mcp_servers.elvarin]\n"
                         "      command = \"" + program() + "\"\n"
                         "      args = [\"--library\", \"" + library_text() + "\"]\n"
                         "  Claude Code : lancerait claude mcp add --scope user elvarin -- '" + program() +
                         "' --library '" + library_text() + "'\n"
                         "\nRien n'a été modifié.\n");
  EXPECT_EQ(read_text(config(kCursor)), R"({"mcpServers": {"elvarin": {}}})");
  EXPECT_FALSE(fs::exists(config(kCodex)));
  EXPECT_FALSE(fs::exists(claude_log()));
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(home()), {}), 9) << "nothing added to the home folder";
}

TEST_F(Flows, BinaryThatIsNotAProgramIsRefused) {
  install(kCursor);
  const fs::path folder = home() / "bin-folder";
  fs::create_directories(folder);
  const fs::path plain = home() / "plain-file";
  write_text(plain, "not a program");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(home() / "missing").string(), " n'existe pas"},
      {folder.string(), " n'est pas un programme exécutable"},
      {plain.string(), " n'est pas un programme exécutable"},
  };
  for (const auto& [binary, reason] : cases) {
    for (const char* mode : {"--dry-run", "--yes"}) {
      const Finished run = run_elvarin_mcp(launch({"--library", library().string(), "setup", "--binary", binary, mode}));
      EXPECT_EQ(run.status, 1) << binary;
      EXPECT_EQ(run.err, "elvarin-mcp : --binary : " + binary + reason + "\n");
      EXPECT_EQ(run.out, "");
    }
  }
  EXPECT_FALSE(fs::exists(config(kCursor)));
}

TEST_F(Flows, YesRegistersEveryKind) {
  writer().write_access(true, false);
  install(kClaudeDesktop);  // no configuration yet
  write_text(config(kCursor), entry_json());  // already exactly what would be written
  const std::string windsurf_before = R"({"mcpServers":{"other":{"command":"x"}},"theme":"dark"})";
  write_text(config(kWindsurf), windsurf_before);
  const std::string gemini_before = "{\"mcpServers\": {},}\n";
  write_text(config(kGemini), gemini_before);
  write_text(config(kCodex), "model = \"o3\"");
  install(kClaudeCode);

  const Finished run = setup({"--yes"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string windsurf_backup = config(kWindsurf).string() + ".avant-elvarin";
  const std::string codex_backup = config(kCodex).string() + ".avant-elvarin";
  EXPECT_EQ(run.out,
            header("Droits : OK, lecture seule.") + "\n" +
                "  Claude Desktop : fait\n"
                "  Cursor : fait (déjà à jour)\n"
                "  Windsurf : fait (copie : " + windsurf_backup + ")\n"
                "  Gemini CLI : ÉCHEC, le fichier n'est pas du JSON valide (parse error at line 1, column 19: "
                "syntax error while parsing object key - unexpected '}'; expected string literal) : je ne le "
                "modifie pas\n"
                "  Codex : fait (copie : " + codex_backup + ")\n"
                "  Claude Code : fait\n"
                "\nRedémarrez Claude Desktop, Windsurf, Codex et Claude Code pour qu'ils découvrent Elvarin.\n");

  EXPECT_EQ(read_text(config(kClaudeDesktop)), entry_json());
  EXPECT_FALSE(fs::exists(config(kClaudeDesktop).string() + ".avant-elvarin"));
  EXPECT_FALSE(fs::exists(config(kCursor).string() + ".avant-elvarin"));
  EXPECT_TRUE(harness::json_has_entry(read_text(config(kWindsurf)), harness::kMcpServersKey));
  EXPECT_NE(read_text(config(kWindsurf)).find("\"other\""), std::string::npos);
  EXPECT_EQ(read_text(windsurf_backup), windsurf_before);
  EXPECT_EQ(read_text(config(kGemini)), gemini_before);
  EXPECT_FALSE(fs::exists(config(kGemini).string() + ".avant-elvarin"));
  EXPECT_EQ(read_text(config(kCodex)), "model = \"o3\"\n\n" + harness::codex_block(program(), library_text()));
  EXPECT_EQ(read_text(codex_backup), "model = \"o3\"");
  // each argument reaches claude whole: no shell splits the paths
  EXPECT_EQ(read_text(claude_log()), "<mcp><remove><elvarin><--scope><user>\n"
                                     "<mcp><add><--scope><user><elvarin><--><" + program() +
                                         "><--library><" + library_text() + ">\n");
}

TEST_F(Flows, NewHarnessFilesAreMergedLikeTheOthers) {
  writer().write_access(true, false);
  const std::string vs_code_before = R"({"inputs": [], "servers": {"other": {"type": "stdio", "command": "o"}}})";
  write_text(config(kVsCode), vs_code_before);
  install(kCopilot);  // no configuration yet
  const std::string qwen_before = R"({"theme": "Default", "mcpServers": {"other": {"command": "q"}}})";
  write_text(config(kQwen), qwen_before);

  const Finished run = setup({"--yes"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.ends_with("  VS Code : fait (copie : " + config(kVsCode).string() + ".avant-elvarin)\n" +
                                "  Copilot CLI : fait\n" +
                                "  Qwen Code : fait (copie : " + config(kQwen).string() + ".avant-elvarin)\n" +
                                "\nRedémarrez VS Code, Copilot CLI et Qwen Code pour qu'ils découvrent Elvarin.\n"))
      << run.out;
  const auto entry = [this](std::string extras) {
    return R"({"args":["--library",")" + library_text() + R"("],"command":")" + program() + "\"" + extras + "}";
  };
  EXPECT_EQ(nlohmann::json::parse(read_text(config(kVsCode))),
            nlohmann::json::parse(R"({"inputs": [], "servers": {"other": {"type": "stdio", "command": "o"}, "elvarin": )" +
                                  entry(R"(,"type":"stdio")") + "}}"));
  EXPECT_EQ(nlohmann::json::parse(read_text(config(kCopilot))),
            nlohmann::json::parse(R"({"mcpServers": {"elvarin": )" + entry(R"(,"tools":["*"],"type":"local")") + "}}"));
  EXPECT_EQ(nlohmann::json::parse(read_text(config(kQwen))),
            nlohmann::json::parse(R"({"theme": "Default", "mcpServers": {"other": {"command": "q"}, "elvarin": )" +
                                  entry("") + "}}"));
  EXPECT_EQ(read_text(config(kVsCode).string() + ".avant-elvarin"), vs_code_before);
  EXPECT_EQ(read_text(config(kQwen).string() + ".avant-elvarin"), qwen_before);
  EXPECT_EQ(names_in(config(kCopilot).parent_path()), std::vector<std::string>{"mcp-config.json"});

  // a second run finds each entry as it wrote it
  EXPECT_TRUE(setup({"--yes"}).out.ends_with("  VS Code : fait (déjà à jour)\n  Copilot CLI : fait (déjà à jour)\n"
                                             "  Qwen Code : fait (déjà à jour)\n\nRien n'a été modifié.\n"));
}

TEST_F(Flows, CodexEntryUpToDateOrInTheWay) {
  writer().write_access(true, false);
  const std::string current = "# mine\n\n" + harness::codex_block(program(), library_text()) + "\n[other]\n";
  write_text(config(kCodex), current);
  Finished run = setup({"--yes"});
  EXPECT_NE(run.out.find("  Codex : fait (déjà à jour)\n\nRien n'a été modifié.\n"), std::string::npos) << run.out;
  EXPECT_EQ(read_text(config(kCodex)), current);

  const std::string different = "[mcp_servers.elvarin]\ncommand = \"/old/elvarin-mcp\"\n";
  write_text(config(kCodex), different);
  run = setup({"--yes"});
  EXPECT_NE(run.out.find("  Codex : ÉCHEC, « elvarin » existe déjà dans " + config(kCodex).string() +
                         " : modifiez-le à la main\n\nRien n'a été modifié.\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(read_text(config(kCodex)), different);
  EXPECT_FALSE(fs::exists(config(kCodex).string() + ".avant-elvarin"));

  // an appended table cannot extend an inline mcp_servers
  const std::string inline_servers = "mcp_servers = { other = { command = \"/bin/cat\" } }\n";
  write_text(config(kCodex), inline_servers);
  run = setup({"--yes"});
  EXPECT_NE(run.out.find("  Codex : ÉCHEC, « mcp_servers » est écrit sur une ligne dans " + config(kCodex).string() +
                         " : ajoutez-y « elvarin » à la main\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(read_text(config(kCodex)), inline_servers);
}

// Such files are not missing ones: replacing them with a fresh configuration would drop their content.
TEST_F(Flows, ConfigurationNotInUtf8IsKeptWhole) {
  writer().write_access(true, false);
  const std::string cursor_before = "{\"name\": \"caf\xe9\"}";
  write_text(config(kCursor), cursor_before);
  const std::string codex_before = "# caf\xe9\n";
  write_text(config(kCodex), codex_before);

  const Finished run = setup({"--yes"});
  EXPECT_NE(run.out.find("  Cursor : ÉCHEC, le fichier n'est pas du JSON valide ("), std::string::npos) << run.out;
  EXPECT_EQ(read_text(config(kCursor)), cursor_before);
  // Codex cannot read a configuration that is not UTF-8 either: appending would not mend it.
  EXPECT_NE(run.out.find("  Codex : ÉCHEC, le fichier n'est pas du TOML valide ("), std::string::npos) << run.out;
  EXPECT_EQ(read_text(config(kCodex)), codex_before);
}

TEST_F(Flows, OneChangedHarnessIsNamedAlone) {
  writer().write_access(true, false);
  write_text(config(kCursor), entry_json());
  install(kGemini);
  const Finished run = setup({"--yes"});
  EXPECT_TRUE(run.out.ends_with("  Cursor : fait (déjà à jour)\n  Gemini CLI : fait\n\n"
                                "Redémarrez Gemini CLI pour qu'il découvre Elvarin.\n"))
      << run.out;
}

TEST_F(Flows, ClaudeFailureShowsItsErrorOutput) {
  install(kClaudeCode);
  Launch failing = launch({"--library", library().string(), "setup", "--binary", program(), "--yes"});
  failing.env["CLAUDE_ADD_ERROR"] = "  Error: scope \xff refused \n";
  const Finished run = run_elvarin_mcp(failing);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, header(kNotActivated) + "\n" +
                         "  Claude Code : ÉCHEC, Error: scope \xEF\xBF\xBD refused\n"
                         "\nRien n'a été modifié.\n" +
                         std::string(kReminder));
}

TEST_F(Flows, MissingClaudeGivesTheCommandToRunByHand) {
  install(kClaudeCode);
  fs::remove(bin() / "claude");
  const Finished run = setup({"--yes"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, header(kNotActivated) + "\n" +
                         "  Claude Code : ÉCHEC, la commande « claude » est introuvable (No such file or "
                         "directory). À la main : claude mcp add --scope user elvarin -- '" +
                         program() + "' --library '" + library_text() + "'\n" +
                         "\nRien n'a été modifié.\n" + std::string(kReminder));
}

TEST_F(Flows, TerminalAnswersAcceptOrSkip) {
  for (const HarnessIndex harness : {kClaudeDesktop, kCursor, kWindsurf, kGemini, kCodex, kClaudeCode}) install(harness);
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

TEST_F(Flows, DoctorWithoutAccessFile) {
  fs::create_directories(library() / "log");
  const Finished run = doctor();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Bibliothèque : " + library().string() + "\n" + std::string(kNotActivated) + "\n" +
                         "Lecture : 0 opération(s) lue(s).\n"
                         "Écriture : emplacement libre (appareil « mcp-Test-Host »).\n"
                         "Cache local : absent, le prochain démarrage relira tout puis l'écrira.\n"
                         "Harnais :\n"
                         "  Claude Desktop  non installé\n"
                         "  Cursor          non installé\n"
                         "  Windsurf        non installé\n"
                         "  Gemini CLI      non installé\n"
                         "  Codex           non installé\n"
                         "  Claude Code     non installé\n"
                         "  VS Code         non installé\n"
                         "  Copilot CLI     non installé\n"
                         "  Qwen Code       non installé\n"
                         "\nLe serveur refusera de démarrer tant que les droits ne sont pas rétablis.\n");
  // with no lock folder every slot is free: doctor creates none, and no lock file
  EXPECT_FALSE(fs::exists(home() / "Library"));
}

TEST_F(Flows, DoctorNamesTheSlotTheNextServerGetsAndLeavesNoLockFile) {
  writer().write_access(true, true);
  fs::create_directories(library() / "log");
  const auto first = mcp::take_writer_slot_in(lock_folder(), library(), "Test-Host");
  ASSERT_TRUE(first.has_value());
  const std::size_t files_before = std::distance(fs::directory_iterator(lock_folder()), {});
  const Finished run = doctor();
  EXPECT_NE(run.out.find("\nÉcriture : emplacement libre (appareil « mcp-Test-Host-2 »).\n"), std::string::npos) << run.out;
  EXPECT_EQ(std::distance(fs::directory_iterator(lock_folder()), {}), files_before);
}

TEST_F(Flows, DoctorInAFolderThatHoldsNoLibrary) {
  install(kCursor);
  const Finished run = doctor();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("Bibliothèque : " + library().string() + "\n" +
                                  "Ce dossier ne contient pas de bibliothèque Elvarin (ni log/, ni devices/, ni "
                                  "snapshots/) : indiquez avec --library le dossier choisi dans Réglages d'Elvarin.\n"
                                  "Harnais :\n"
                                  "  Claude Desktop  non installé\n"
                                  "  Cursor          installé, Elvarin pas encore inscrit (lancez `elvarin-mcp setup`)\n"))
      << run.out;
  EXPECT_EQ(run.out.find("Droits"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(home() / "Library"));
}

TEST_F(Flows, DoctorNotesAMissingLogFolderAndReadingOnly) {
  writer().write_access(true, false);
  fs::create_directories(library() / "devices");
  const Finished run = doctor();
  EXPECT_NE(run.out.find("Lecture : 0 opération(s) lue(s).\n"
                         "  Pas de dossier log/ : aucun appareil n'y a encore écrit, ou la synchronisation ne l'a pas "
                         "encore apporté.\n"
                         "Écriture : non, vous n'autorisez que la lecture (Réglages › Automatisation dans Elvarin).\n"),
            std::string::npos)
      << run.out;
}

// The commonest reasons why an agent does not see the tasks: the registered program was moved, or the
// entry serves another library.
TEST_F(Flows, DoctorChecksWhatEachRegistrationWouldStart) {
  writer().write_access(true, false);
  fs::create_directories(library() / "log");
  const fs::path other = scratch() / "Autre";
  fs::create_directories(other);
  const fs::path not_executable = scratch() / "not-a-program";
  write_text(not_executable, "");
  const auto entry = [](const std::string& command, const std::string& args) {
    return R"({"mcpServers": {"elvarin": {"command": ")" + command + R"(", "args": )" + args + "}}}";
  };
  const std::string here = R"(["--library", ")" + library().string() + R"("])";
  write_text(config(kClaudeDesktop), entry(program(), R"(["--library", ")" + other.string() + R"("])"));
  write_text(config(kCursor), entry(program(), R"(["--library=)" + library().string() + R"(/."])"));
  write_text(config(kWindsurf), entry("/moved/elvarin-mcp", here));
  write_text(config(kGemini), entry(not_executable.string(), here));
  write_text(config(kCodex), "[mcp_servers.elvarin]\ncommand = \"/moved/elvarin-mcp\"\n");
  write_text(config(kQwen), entry(program(), "[]"));
  write_text(config(kCopilot), R"({"mcpServers": {"elvarin": {"args": []}}})");

  const Finished run = doctor();
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string rerun = "relancez `elvarin-mcp setup --library '" + library().string() + "'`";
  const std::string lines = run.out.substr(run.out.find("Harnais :\n"));
  EXPECT_EQ(lines, "Harnais :\n"
                   "  Claude Desktop  inscrit pour une autre bibliothèque (" + other.string() + ") : " + rerun + "\n" +
                   "  Cursor          Elvarin est inscrit\n"
                   "  Windsurf        inscrit, mais le programme n'existe plus (/moved/elvarin-mcp) : " + rerun + "\n" +
                   "  Gemini CLI      inscrit, mais le programme n'est pas exécutable (" + not_executable.string() +
                   ") : " + rerun + "\n" +
                   "  Codex           inscrit, mais le programme n'existe plus (/moved/elvarin-mcp) : modifiez-le dans " +
                   config(kCodex).string() + "\n" +
                   "  Claude Code     non installé\n"
                   "  VS Code         non installé\n"
                   "  Copilot CLI     inscrit, mais l'entrée ne dit pas quel programme lancer : " + rerun + "\n" +
                   "  Qwen Code       inscrit sans --library : " + rerun + "\n");
}

TEST_F(Flows, DoctorWithPendingFilesAndEverySlotHeld) {
  writer().write_access(true, true);
  writer().append_ops("app", "000001.jsonl",
                      {make_set("app", 1, 1000, 0, "item", "0190a2b4-0000-7000-8000-000000000001", {{"title", std::string("a")}}),
                       make_set("app", 2, 2000, 0, "item", "0190a2b4-0000-7000-8000-000000000001", {{"title", std::string("b")}})});
  writer().place_placeholder("log/app/.000002.jsonl.icloud");
  writer().write_file("log/README", "");
  std::vector<mcp::WriterSlot> held;
  for (int slot = 1; slot <= mcp::kWriterSlots; ++slot) {
    held.push_back(mcp::take_writer_slot_in(lock_folder(), library(), "other").value());
  }
  write_text(config(kCursor), R"({"mcpServers": {"elvarin": {"command": "/bin/sh", "args": ["--library", ")" +
                                   library().string() + R"("]}}})");
  install(kCodex);

  const Finished run = doctor();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Bibliothèque : " + library().string() + "\n" + "Droits : OK, lecture et modification autorisées.\n" +
                         "Lecture : 2 opération(s) lue(s), 1 fichier(s) pas encore téléchargé(s) (iCloud, Dropbox…).\n"
                         "  Endommagé : log/README : fichier étranger à la bibliothèque, ignoré : déplacez-le hors "
                         "de la bibliothèque\n"
                         "  Pas encore téléchargé : log/app/.000002.jsonl.icloud\n"
                         "Écriture : aucun emplacement libre, ou dossier de verrous inutilisable.\n"
                         "Cache local : absent, le prochain démarrage relira tout puis l'écrira.\n"
                         "Harnais :\n"
                         "  Claude Desktop  non installé\n"
                         "  Cursor          Elvarin est inscrit\n"
                         "  Windsurf        non installé\n"
                         "  Gemini CLI      non installé\n"
                         "  Codex           installé, Elvarin pas encore inscrit (lancez `elvarin-mcp setup`)\n"
                         "  Claude Code     non installé\n"
                         "  VS Code         non installé\n"
                         "  Copilot CLI     non installé\n"
                         "  Qwen Code       non installé\n");
}

TEST_F(Flows, DoctorWithoutHomeStopsAfterTheHarnessTitle) {
  fs::create_directories(library() / "log");
  Launch homeless = launch({"doctor", "--library", library().string()});
  homeless.env["HOME"] = std::nullopt;
  const Finished run = run_elvarin_mcp(homeless);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "elvarin-mcp : dossier personnel introuvable (HOME)\n");
  EXPECT_TRUE(run.out.ends_with("Harnais :\n")) << run.out;
}

TEST_F(Flows, ServeStartedInATerminalSaysWhatItWaitsFor) {
  writer().write_access(true, false);
  const Terminal terminal;
  terminal.type("\x04");  // Ctrl-D on an empty line ends the input
  Launch by_hand = launch({"--library", library().string()});
  by_hand.stdin_from = terminal.path();
  const Finished run = run_elvarin_mcp(by_hand);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "elvarin-mcp : 0 opération(s) lue(s), lecture seule\n"
                     "elvarin-mcp : en attente d'un client MCP sur l'entrée standard (une requête JSON-RPC par ligne) ; "
                     "Ctrl-D pour quitter\n");
  // a harness's pipe gets the report alone
  const Finished piped = run_elvarin_mcp(launch({"--library", library().string()}));
  EXPECT_EQ(piped.err, "elvarin-mcp : 0 opération(s) lue(s), lecture seule\n");
}

TEST_F(Flows, CodexCliReadsTheTableSetupAppended) {
  const auto codex = installed_program("codex");
  if (!codex) GTEST_SKIP() << "codex is not installed";
  writer().write_access(true, false);
  write_text(config(kCodex), "# mine\nmodel = \"o3\"\nmcp_servers.other.command = \"/bin/cat\"\n\n[profiles.deep]\nmodel = \"o3\"\n");
  ASSERT_EQ(setup({"--yes"}).status, 0);

  const Finished got = run_harness(*codex, {"mcp", "get", "elvarin", "--json"});
  ASSERT_EQ(got.status, 0) << got.err;
  const auto entry = nlohmann::json::parse(got.out);
  EXPECT_EQ(entry["transport"]["command"], program());
  EXPECT_EQ(entry["transport"]["args"], nlohmann::json::array({"--library", library_text()}));
  const Finished listed = run_harness(*codex, {"mcp", "list", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::vector<std::string> names;
  for (const auto& server : nlohmann::json::parse(listed.out)) names.push_back(server["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"elvarin", "other"}));
}

TEST_F(Flows, QwenCodeConnectsToTheRegisteredServer) {
  const auto qwen = installed_program("qwen");
  if (!qwen) GTEST_SKIP() << "qwen is not installed";
  writer().write_access(true, false);  // reading only: the server writes nothing into the library
  install(kQwen);
  const Finished run = run_elvarin_mcp(
      launch({"--library", library().string(), "setup", "--binary", ELVARIN_MCP_BINARY, "--yes"}));
  ASSERT_EQ(run.status, 0) << run.err;
  const Finished listed = run_harness(*qwen, {"mcp", "list"});
  EXPECT_NE(listed.out.find("elvarin: " + std::string(ELVARIN_MCP_BINARY) + " --library " + library_text() +
                            " (stdio) - Connected"),
            std::string::npos)
      << listed.out << listed.err;
}

TEST_F(Flows, CopilotCliShowsTheRegisteredCommand) {
  const auto copilot = installed_program("copilot");
  if (!copilot) GTEST_SKIP() << "copilot is not installed";
  install(kCopilot);
  ASSERT_EQ(setup({"--yes"}).status, 0);
  const Finished got = run_harness(*copilot, {"mcp", "get", "elvarin"});
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.out.find("Command: " + program() + " --library " + library_text() + "\n"), std::string::npos) << got.out;
  EXPECT_NE(got.out.find("Status: Enabled"), std::string::npos) << got.out;
}

}  // namespace
}  // namespace elvarin::testing
