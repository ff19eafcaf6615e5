// `setup` as a person runs it: what it registers in each kind of harness file, what it keeps of the
// user's, what it refuses to touch, and what it says.
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/codex_config.hpp"
#include "harness/json_config.hpp"
#include "tests/app/flows.hpp"

namespace elvarin::testing {
namespace {

namespace fs = std::filesystem;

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
                         harness::generic_snippet(registered()) + "\n");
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
                         "  Cursor : changerait « command » et « args » de « elvarin » dans « mcpServers » de " +
                         config(kCursor).string() + " :\n"
                         "      {\n"
                         "        \"command\": \"" + program() + "\",\n"
                         "        \"args\": [\n"
                         "          \"--library\",\n"
                         "          \"" + library_text() + "\"\n"
                         "        ]\n"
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
                "  Gemini CLI : ÉCHEC, le fichier contient des virgules finales : ajoutez à la main dans "
                "« mcpServers » :\n"
                "      \"elvarin\": {\n"
                "        \"command\": \"" + program() + "\",\n"
                "        \"args\": [\n"
                "          \"--library\",\n"
                "          \"" + library_text() + "\"\n"
                "        ]\n"
                "      }\n"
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
  EXPECT_EQ(read_text(config(kCodex)), "model = \"o3\"\n\n" + harness::codex_block(registered()));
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
  const std::string current = "# mine\n\n" + harness::codex_block(registered()) + "\n[other]\n";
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


// {"command": <program>, "args": ["--library", <library>]} with the members given beside them.
nlohmann::json our_entry_with(const std::string& program, const std::string& library, nlohmann::json members) {
  members["command"] = program;
  members["args"] = nlohmann::json::array({"--library", library});
  return members;
}

// The user's (or the harness's) members of an existing entry are theirs: a tools list in particular,
// which widened to "*" would hand the write tools to an agent the user restricted.
TEST_F(Flows, AnExistingEntryKeepsEveryMemberButOurs) {
  writer().write_access(true, false);
  write_text(config(kQwen), R"({"mcpServers": {"elvarin": {"command": "/old", "args": [], "trust": true, "timeout": 30000}}})");
  write_text(config(kVsCode), R"({"servers": {"elvarin": {"command": "/old", "env": {"A": "1"}, "envFile": "${workspaceFolder}/.env"}}})");
  write_text(config(kCopilot), R"({"mcpServers": {"elvarin": {"type": "local", "command": "/old", "args": [], "tools": ["overview", "get_item"]}}})");

  const Finished dry = setup({"--dry-run"});
  for (const auto& [name, members, servers] : std::vector<std::tuple<std::string_view, std::string, std::string>>{
           {kVsCode, "« command », « args » et « type »", "servers"},
           {kCopilot, "« command » et « args »", "mcpServers"},
           {kQwen, "« command » et « args »", "mcpServers"}}) {
    EXPECT_NE(dry.out.find("  " + std::string(name) + " : changerait " + members + " de « elvarin » dans « " + servers +
                           " » de " + config(name).string() + " :\n"),
              std::string::npos)
        << dry.out;
  }

  ASSERT_EQ(setup({"--yes"}).status, 0);
  const auto entry_in = [this](std::string_view name, const char* servers) {
    return nlohmann::json::parse(read_text(config(name)))[servers]["elvarin"];
  };
  EXPECT_EQ(entry_in(kQwen, "mcpServers"),
            our_entry_with(program(), library_text(), {{"trust", true}, {"timeout", 30000}}));
  EXPECT_EQ(entry_in(kVsCode, "servers"),
            our_entry_with(program(), library_text(),
                           {{"type", "stdio"}, {"env", {{"A", "1"}}}, {"envFile", "${workspaceFolder}/.env"}}));
  EXPECT_EQ(entry_in(kCopilot, "mcpServers"),
            our_entry_with(program(), library_text(),
                           {{"type", "local"}, {"tools", nlohmann::json::array({"overview", "get_item"})}}));
}

// Qwen Code adds "$version" to its file and Copilot CLI writes the keys in its own order: neither makes
// our entry out of date, and the copy of the user's first file survives every later change.
TEST_F(Flows, UpToDateMeansTheSameEntryAndTheFirstCopyIsKept) {
  writer().write_access(true, false);
  const std::string qwen_before = R"({"theme": "Default"})";
  write_text(config(kQwen), qwen_before);
  install(kCopilot);
  ASSERT_EQ(setup({"--yes"}).status, 0);

  const std::string args = R"(["--library", ")" + library_text() + R"("])";
  const std::string qwen_rewritten = R"({"$version": 4, "theme": "Default", "mcpServers": {"elvarin": {"args": )" + args +
                                     R"(, "command": ")" + program() + R"("}}})";
  write_text(config(kQwen), qwen_rewritten);
  const std::string copilot_rewritten = R"({"mcpServers": {"elvarin": {"tools": ["*"], "type": "local", "command": ")" +
                                        program() + R"(", "args": )" + args + "}}}";
  write_text(config(kCopilot), copilot_rewritten);
  const Finished again = setup({"--yes"});
  EXPECT_TRUE(again.out.ends_with("  Copilot CLI : fait (déjà à jour)\n  Qwen Code : fait (déjà à jour)\n\n"
                                  "Rien n'a été modifié.\n"))
      << again.out;
  EXPECT_EQ(read_text(config(kQwen)), qwen_rewritten);
  EXPECT_EQ(read_text(config(kCopilot)), copilot_rewritten);

  // another library: a second copy, named apart from the first, which still holds the user's file
  const fs::path other = scratch() / "Autre";
  fs::create_directories(other);
  const Finished moved = run_elvarin_mcp(launch({"--library", other.string(), "setup", "--binary", program(), "--yes"}));
  const std::string first_copy = config(kQwen).string() + ".avant-elvarin";
  EXPECT_NE(moved.out.find("  Qwen Code : fait (copie : " + first_copy + "-2)\n"), std::string::npos) << moved.out;
  EXPECT_EQ(read_text(first_copy), qwen_before);
  EXPECT_EQ(read_text(first_copy + "-2"), qwen_rewritten);
}

// A dotfiles manager links the configuration to its own copy: the link stays, its target gets the entry.
TEST_F(Flows, ConfigurationsThatAreLinksStayLinks) {
  writer().write_access(true, false);
  const fs::path dotfiles = scratch() / "dotfiles";
  write_text(dotfiles / "cursor.json", R"({"mcpServers": {}})");
  write_text(dotfiles / "codex.toml", "model = \"o3\"\n");
  install(kCursor);
  install(kCodex);
  fs::create_symlink("../dotfiles/cursor.json", config(kCursor));  // relative, as stow makes them
  fs::rename(home() / ".cursor", scratch() / ".cursor");
  fs::create_symlink(scratch() / ".cursor", home() / ".cursor");
  fs::create_symlink(dotfiles / "codex.toml", config(kCodex));

  const Finished run = setup({"--yes"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const auto& [name, target] : {std::pair{kCursor, dotfiles / "cursor.json"}, std::pair{kCodex, dotfiles / "codex.toml"}}) {
    EXPECT_TRUE(fs::is_symlink(config(name))) << name;
    EXPECT_TRUE(harness_named(name).kind->has_entry(harness_named(name))) << name;
    EXPECT_EQ(read_text(target), read_text(config(name))) << name;
  }
  EXPECT_EQ(names_in(dotfiles), (std::vector<std::string>{"codex.toml", "cursor.json"}));
}

// Each harness's own variable moves its files, and setup and doctor follow it alike.
TEST_F(Flows, HarnessHomeVariablesAreHonoured) {
  writer().write_access(true, false);
  fs::create_directories(library() / "log");
  const fs::path qwen_home = scratch() / "qwen-home";
  const fs::path codex_home = scratch() / "codex-home";
  fs::create_directories(qwen_home);
  fs::create_directories(codex_home);
  const auto moved = [&](std::vector<std::string> args) {
    Launch launched = launch(std::move(args));
    launched.env["QWEN_HOME"] = qwen_home.string();
    launched.env["CODEX_HOME"] = codex_home.string();
    return run_elvarin_mcp(launched);
  };
  const Finished run = moved({"--library", library().string(), "setup", "--binary", program(), "--yes"});
  EXPECT_TRUE(run.out.find("  Codex : fait\n") != std::string::npos && run.out.find("  Qwen Code : fait\n") != std::string::npos)
      << run.out;
  EXPECT_TRUE(harness::json_has_entry(read_text(qwen_home / "settings.json"), harness::kMcpServersKey));
  EXPECT_NE(read_text(codex_home / "config.toml").find("[mcp_servers.elvarin]"), std::string::npos);
  EXPECT_FALSE(fs::exists(home() / ".qwen"));
  EXPECT_FALSE(fs::exists(home() / ".codex"));

  const Finished checked = moved({"doctor", "--library", library().string()});
  EXPECT_NE(checked.out.find("  Codex           Elvarin est inscrit\n"), std::string::npos) << checked.out;
  EXPECT_NE(checked.out.find("  Qwen Code       Elvarin est inscrit\n"), std::string::npos) << checked.out;
}

// Started through a link such as Homebrew's bin/elvarin-mcp, setup registers the link, which upgrades
// keep, not the versioned file behind it, which the next upgrade deletes.
TEST_F(Flows, TheInvokedLinkIsRegisteredNotTheFileBehindIt) {
  writer().write_access(true, false);
  install(kCursor);
  const fs::path link = scratch() / "opt" / "bin" / "elvarin-mcp";
  fs::create_directories(link.parent_path());
  fs::create_symlink(ELVARIN_MCP_BINARY, link);
  const Finished run = run_program(link, launch({"--library", library().string(), "setup", "--yes"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("Serveur : " + link.string() + "\n")) << run.out;
  EXPECT_EQ(harness::registered_server(harness_named(kCursor)).value().command, link.string());
}

}  // namespace
}  // namespace elvarin::testing
