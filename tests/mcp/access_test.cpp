/*
 * Tests the decision on whether agents may use a library and whether they may also write to it.
 * resolve_mcp_access judges the text of the access file alone; check_library_access takes a
 * library folder, reads the file there and gives the same kind of result, with one more reason for
 * a folder that is gone. A grant carries the write flag. A denial carries a reason, from which
 * come a code, an English message for the agent and a French one for the user.
 */
#include "mcp/access.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/files.hpp"

namespace elvarin::mcp {
namespace {

namespace fs = std::filesystem;
using Reason = McpDenied::Reason;
using namespace std::string_view_literals;

using elvarin::testing::TempDir;
using elvarin::testing::write_text;

// write is compared only for granted rows, so rows that expect a denial leave it at its default.
struct AccessCase {
  std::string_view content;
  std::optional<Reason> denied;  // nothing: granted
  bool write = false;
};

TEST(ResolveMcpAccess, DecidesFromTheAccessFile) {
  // Only the JSON value true grants access. A missing or false enabled is NotEnabled, while a
  // value of another type is Unreadable, null included. write may be left out and then means
  // false, but if present it must be a boolean. version may be left out too; otherwise it must be
  // an integer from 0 to 4294967295, so 1.0 and 4294967296 are refused. A key repeated at the top
  // level is refused even if it is unknown or its values agree, because a parser may keep just one
  // of them.
  const std::vector<AccessCase> cases = {
      {R"({"enabled": true})", std::nullopt, false},
      {R"({"enabled": true, "write": true})", std::nullopt, true},
      {R"({"version": 4294967295, "enabled": true, "write": false})", std::nullopt, false},
      {R"({"version": 0, "enabled": true})", std::nullopt, false},
      {"\n {\"enabled\": true} \r\n\t", std::nullopt, false},
      // settings of a newer app are ignored, duplicates inside them included
      {R"({"enabled": true, "theme": {"a": 1, "a": 2}, "list": [null]})", std::nullopt, false},
      {R"({"enabled": false, "write": true})", Reason::NotEnabled},
      {R"({"write": true})", Reason::NotEnabled},
      {R"({})", Reason::NotEnabled},
      {R"({"enabled": "yes"})", Reason::Unreadable},
      {R"({"enabled": null})", Reason::Unreadable},
      {R"({"enabled": 1})", Reason::Unreadable},
      {R"({"enabled": true, "write": null})", Reason::Unreadable},
      {R"({"enabled": true, "write": "true"})", Reason::Unreadable},
      {R"({"version": null, "enabled": true})", Reason::Unreadable},
      {R"({"version": "1", "enabled": true})", Reason::Unreadable},
      {R"({"version": 1.0, "enabled": true})", Reason::Unreadable},
      {R"({"version": -1, "enabled": true})", Reason::Unreadable},
      {R"({"version": 4294967296, "enabled": true})", Reason::Unreadable},
      {R"({"enabled": true, "enabled": true})", Reason::Unreadable},
      {R"({"enabled": false, "enabled": true})", Reason::Unreadable},
      {R"({"note": 1, "enabled": true, "note": 2})", Reason::Unreadable},
      {R"({"enabled": true,})", Reason::Unreadable},
      {R"({"enabled": true} x)", Reason::Unreadable},
      {R"({"enabled": true}{})", Reason::Unreadable},
      {"", Reason::Unreadable},
      {"  \n", Reason::Unreadable},
      {"[true]", Reason::Unreadable},
      {"true", Reason::Unreadable},
      {"null", Reason::Unreadable},
      {"{\"enabled\": true, \"name\": \"\xff\"}", Reason::Unreadable},
      // the parser would end the text at a NUL byte and decide on what comes before it
      {"{\"enabled\": true}\0{\"enabled\": false}"sv, Reason::Unreadable},
      {"{\"enabled\": true}\0"sv, Reason::Unreadable},
      {"{\"enabled\": true, \"name\": \"a\0b\"}"sv, Reason::Unreadable},
  };
  // The rows with a NUL use sv literals, which keep their full length; a view made from a plain
  // literal would end at the NUL and test only the part before it.
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.content);
    const AccessResult result = resolve_mcp_access(c.content);
    if (c.denied) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().reason, *c.denied);
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->write, c.write);
    }
  }
}

TEST(ResolveMcpAccess, NoContentIsNotEnabled) {
  // No content at all differs from empty text: the empty string in the table above is Unreadable.
  const AccessResult result = resolve_mcp_access(std::nullopt);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().reason, Reason::NotEnabled);
}

TEST(McpDenied, TextsOfEachReason) {
  // The texts are compared in full, so a change of wording has to be made here as well. Both
  // French ones tell the user what to do in the settings.
  const McpDenied off{Reason::NotEnabled};
  EXPECT_EQ(off.code(), "not_enabled");
  EXPECT_EQ(off.agent_message(), "the user turned the MCP server off in Elvarin settings");
  EXPECT_EQ(off.french_text(),
            "le serveur MCP n'est pas activé : activez-le dans les réglages d'Elvarin (Automatisation)");
  const McpDenied broken{Reason::Unreadable};
  EXPECT_EQ(broken.code(), "unreadable");
  EXPECT_EQ(broken.agent_message(), "the access file of the library is unreadable");
  EXPECT_EQ(broken.french_text(),
            "la fiche d'accès du MCP est illisible : désactivez puis réactivez le MCP dans Elvarin");
}

TEST(CheckLibraryAccess, ReadsTheFileInTheLibraryEachTime) {
  TempDir library;
  // The folder exists but holds no access file, which means agents were not switched on rather
  // than that something is broken.
  const AccessResult missing = check_library_access(library.path());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().reason, Reason::NotEnabled);

  write_text(library.path() / kAccessFileName, R"({"version": 1, "enabled": true, "write": true})");
  const AccessResult granted = check_library_access(library.path());
  ASSERT_TRUE(granted.has_value());
  EXPECT_TRUE(granted->write);

  // The file changes between calls on the same path, so a remembered grant would be caught here:
  // the broken text must deny access at once.
  write_text(library.path() / kAccessFileName, R"({"enabled": true,})");
  const AccessResult broken = check_library_access(library.path());
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().reason, Reason::Unreadable);
}

TEST(CheckLibraryAccess, AFolderInPlaceOfTheFileIsNotEnabled) {
  TempDir library;
  // A folder under the file's name gives no text to judge, so the outcome is that of a missing
  // file and not Unreadable.
  fs::create_directory(library.path() / kAccessFileName);
  const AccessResult result = check_library_access(library.path());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().reason, Reason::NotEnabled);
}

// A library moved or renamed while serving is not a user who switched agents off: the agent is told
// that the folder cannot be found; a present library without an access file stays not enabled.
TEST(CheckLibraryAccess, ALibraryFolderThatIsGoneIsNamedAsSuch) {
  TempDir parent;
  const fs::path library = parent.path() / "Elvarin";
  write_text(library / kAccessFileName, R"({"enabled": true, "write": true})");
  // Access is granted before the move, so the denial that follows can only come from the move
  // itself.
  ASSERT_TRUE(check_library_access(library).has_value());

  // The access file travels with the folder and still says enabled, but the old path no longer
  // leads to it.
  fs::rename(library, parent.path() / "Elvarin (old)");
  const AccessResult gone = check_library_access(library);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().reason, Reason::LibraryMissing);
  EXPECT_EQ(gone.error().code(), "library_missing");
  EXPECT_TRUE(gone.error().agent_message().starts_with("the library folder cannot be found")) << gone.error().agent_message();
  EXPECT_TRUE(gone.error().french_text().starts_with("le dossier de la bibliothèque est introuvable"));

  // An empty folder back at the same path changes the reason to NotEnabled: the presence of the
  // folder alone separates the two cases.
  fs::create_directory(library);
  EXPECT_EQ(check_library_access(library).error().reason, Reason::NotEnabled);
}

}  // namespace
}  // namespace elvarin::mcp
