// `doctor` as a person runs it: what it says of the library, the writer slots and each harness's
// registration, and that every command it suggests can be pasted as it is.
#include <filesystem>
#include <string>
#include <vector>

#include "mcp/access.hpp"
#include "mcp/writer_slots.hpp"
#include "tests/app/flows.hpp"

namespace elvarin::testing {
namespace {

namespace fs = std::filesystem;

// What doctor tells the user to run: this very program (not on the test's PATH, so by its full path)
// with the library quoted.
std::string setup_command(const std::string& library) {
  return "`" + std::string(ELVARIN_MCP_BINARY) + " setup --library '" + library + "'`";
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
                                  "  Cursor          installé, Elvarin pas encore inscrit (lancez " + setup_command(library_text()) + ")\n"))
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
  const std::string rerun = "relancez " + setup_command(library_text());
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
                         "  Codex           installé, Elvarin pas encore inscrit (lancez " + setup_command(library_text()) + ")\n"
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


// The server then runs read-only for want of a lock folder; doctor must not promise it a slot.
TEST_F(Flows, DoctorFindsNoSlotWhereNoLockFolderCanBeMade) {
  writer().write_access(true, true);
  fs::create_directories(library() / "log");
  const fs::path home_file = scratch() / "home-file";
  write_text(home_file, "");
  Launch homeless = launch({"doctor", "--library", library().string()});
  homeless.env["HOME"] = home_file.string();
  const Finished run = run_elvarin_mcp(homeless);
  EXPECT_NE(run.out.find("\nÉcriture : aucun emplacement libre, ou dossier de verrous inutilisable.\n"), std::string::npos)
      << run.out;
}

// A registration that works today through one release's own folder stops working at the next upgrade.
TEST_F(Flows, DoctorWarnsOfARegistrationThroughAVersionedPath) {
  writer().write_access(true, false);
  fs::create_directories(library() / "log");
  const fs::path cellar = scratch() / "Cellar" / "elvarin-mcp" / "1.0.0" / "bin" / "elvarin-mcp";
  write_text(cellar, "#!/bin/sh\n");
  fs::permissions(cellar, fs::perms::owner_all);
  write_text(config(kCursor), R"({"mcpServers": {"elvarin": {"command": ")" + cellar.string() +
                                  R"(", "args": ["--library", ")" + library_text() + R"("]}}})");
  // Copilot CLI and VS Code read comments and trailing commas: such a file still holds the registration.
  write_text(config(kCopilot), "// mine\n{\"mcpServers\": {\"elvarin\": {\"command\": \"" + program() +
                                   "\", \"args\": [\"--library\", \"" + library_text() + "\"],},},}\n");
  const Finished run = doctor();
  EXPECT_NE(run.out.find("  Cursor          inscrit par un chemin propre à cette version (" + cellar.string() +
                         "), qu'une mise à jour supprimera : relancez " + setup_command(library_text()) +
                         " par un lien qui ne change pas\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  Copilot CLI     Elvarin est inscrit\n"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace elvarin::testing
