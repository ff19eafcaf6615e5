// Serving through the built program: what stops it from starting, the report lines on standard
// error, the writer slot, the line loop, and how input and output failures end it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mcp/access.hpp"
#include "mcp/writer_slots.hpp"
#include "tests/app/child_process.hpp"
#include "tests/support/fixture_library.hpp"
#include "tests/support/library_writer.hpp"
#include "tests/support/small_disk.hpp"

namespace elvarin::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHost = "testhost";
constexpr std::string_view kReadOnlyReport = "elvarin-mcp : 0 opération(s) lue(s), lecture seule\n";
constexpr std::string_view kPing1 = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
constexpr std::string_view kPong1 = R"({"id":1,"jsonrpc":"2.0","result":{}})";

std::string french_line(mcp::McpDenied::Reason reason) {
  return "elvarin-mcp : " + std::string(mcp::McpDenied{reason}.french_text()) + "\n";
}

class ServeTest : public ::testing::Test {
 protected:
  Finished serve(std::string input) {
    return run_elvarin_mcp({.args = {"--library", library_.path().string()},
                            .env = {{"HOME", home_.path().string()}, {"HOSTNAME", std::string(kHost)}},
                            .input = std::move(input)});
  }
  fs::path lock_folder() const { return home_.path() / "Library" / "Application Support" / "Elvarin"; }

  TempDir library_;
  TempDir home_;
  LibraryWriter writer_{library_.path()};
};

TEST_F(ServeTest, RefusesToStartWithoutTheUsersConsent) {
  using Reason = mcp::McpDenied::Reason;
  const std::vector<std::pair<std::optional<std::string>, Reason>> cases = {
      {std::nullopt, Reason::NotEnabled},
      {R"({"enabled": false, "write": true})", Reason::NotEnabled},
      {R"({"enabled": "yes"})", Reason::Unreadable},
  };
  for (const auto& [access_file, reason] : cases) {
    if (access_file) writer_.write_access_raw(*access_file);
    const auto run = serve(std::string(kPing1) + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, french_line(reason));
    EXPECT_EQ(run.out, "") << "nothing is answered";
  }
}

TEST_F(ServeTest, ReadOnlyWhenEditingIsNotAllowed) {
  writer_.write_access(true, false);
  const auto run = serve(std::string(kWaitsForTheLibrary));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, kReadOnlyReport);
  EXPECT_EQ(run.out, kLibraryWaitedFor);
  EXPECT_FALSE(fs::exists(lock_folder())) << "no writer slot is taken";
}

TEST_F(ServeTest, WriterReportNamesTheDevice) {
  writer_.write_access(true, true);
  const auto run = serve(std::string(kWaitsForTheLibrary));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "elvarin-mcp : 0 opération(s) lue(s), lecture et écriture (appareil « mcp-testhost »)\n");
}

TEST_F(ServeTest, FallsBackToReadOnlyWhenEverySlotIsHeld) {
  writer_.write_access(true, true);
  std::vector<mcp::WriterSlot> held;
  for (int slot = 1; slot <= mcp::kWriterSlots; ++slot) {
    auto taken = mcp::take_writer_slot_in(lock_folder(), library_.path(), kHost);
    ASSERT_TRUE(taken.has_value());
    held.push_back(std::move(*taken));
  }
  const auto run = serve(std::string(kWaitsForTheLibrary) + std::string(kPing1) + "\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "elvarin-mcp : aucun emplacement d'écriture libre : ouverture en lecture seule\n" +
                         std::string(kReadOnlyReport));
  EXPECT_EQ(run.out, std::string(kLibraryWaitedFor) + std::string(kPong1) + "\n");
}

TEST_F(ServeTest, ReportCountsOperationsAndListsPendingFiles) {
  writer_.write_access(true, false);
  DeviceJournal phone("phone", 1767225600000);
  LibraryFixture fixture(phone);
  fixture.task({.title = "one"});
  fixture.task({.title = "two"});
  writer_.append_ops("phone", "000001.jsonl", phone.take());
  writer_.place_placeholder("log/phone/.000002.jsonl.icloud");
  writer_.place_placeholder("log/.tablet.icloud");

  const auto run = serve(std::string(kWaitsForTheLibrary));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "elvarin-mcp : 2 opération(s) lue(s), lecture seule\n"
            "elvarin-mcp : en attente de téléchargement : log/.tablet.icloud\n"
            "elvarin-mcp : en attente de téléchargement : log/phone/.000002.jsonl.icloud\n");
}

// A library the server cannot open (an operation of a newer format) is told once, as soon as the
// opening fails; the server still answers, every tool call gives the reason, and the exit says it
// failed.
TEST_F(ServeTest, AnOpeningThatFailsIsToldOnceAndAnsweredByEachToolCall) {
  writer_.write_access(true, false);
  DeviceJournal phone("phone", 1767225600000);
  LibraryFixture fixture(phone);
  fixture.task({.title = "from a newer app"});
  auto ops = phone.take();
  ops.front().schema = 2;
  writer_.append_ops("phone", "000001.jsonl", ops);
  constexpr std::string_view kReason = "operation in format 2, newer than the supported format 1";

  const auto run = serve(std::string(kWaitsForTheLibrary) + std::string(kPing1) + "\n" +
                         std::string(kWaitsForTheLibrary));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "elvarin-mcp : " + std::string(kReason) + "\n");
  const std::string refused = R"({"id":0,"jsonrpc":"2.0","result":{"content":[{"text":"cannot open the library: )" +
                              std::string(kReason) + R"(","type":"text"}],"isError":true}})" + "\n";
  EXPECT_EQ(run.out, refused + std::string(kPong1) + "\n" + refused);
}

// Damage is told at start-up, one line per damaged file, and a name holding a carriage return
// (Finder's "Icon\r") shows quoted instead of moving the terminal's cursor.
TEST_F(ServeTest, ReportNamesEachDamagedFileOnceWithItsNameQuoted) {
  writer_.write_access(true, false);
  DeviceJournal phone("phone", 1767225600000);
  LibraryFixture fixture(phone);
  fixture.task({.title = "one"});
  writer_.append_ops("phone", "000001.jsonl", phone.take());
  writer_.append_raw("log/phone/000001.jsonl", "{broken\n[]\n");
  fixture.task({.title = "two"});
  writer_.append_ops("phone", "000001.jsonl", phone.take());
  writer_.write_file("log/Icon\r", "");

  const auto run = serve(std::string(kWaitsForTheLibrary));
  EXPECT_EQ(run.status, 0);
  const std::string lines[] = {
      "elvarin-mcp : 2 opération(s) lue(s), lecture seule\n",
      "elvarin-mcp : \"log/Icon\\r\" : fichier étranger à la bibliothèque, ignoré : déplacez-le hors de la "
      "bibliothèque\n",
      "elvarin-mcp : log/phone/000001.jsonl : ligne illisible à l'octet ",
      "refaites la modification si elle manque (et 1 autre(s) dans ce fichier)\n",
  };
  std::size_t at = 0;
  for (const auto& line : lines) {
    const auto found = run.err.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in " << run.err;
    at = found + line.size();
  }
  EXPECT_EQ(at, run.err.size()) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 3);
}

// Reading works on a full disk or a read-only file system; only the writer's opening cannot write its
// device record. The server reads, and its first line says why it does not write.
TEST_F(ServeTest, ServesReadOnlyWhenTheFolderCannotBeWritten) {
  SmallDisk disk;
  if (disk.unavailable()) GTEST_SKIP() << *disk.unavailable();
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::function<void()> repair;
    std::string cause;
  };
  const Case cases[] = {
      {"full disk", [&] { disk.fill(); }, [&] { disk.free_space(); }, "No space left on device"},
      {"read-only file system", [&] { disk.remount_read_only(); }, [&] { disk.remount_writable(); },
       "Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path library = disk.path() / c.name;
    LibraryWriter(library).write_access(true, true);
    c.spoil();
    const auto run = run_elvarin_mcp({.args = {"--library", library.string()},
                                      .env = {{"HOME", home_.path().string()}, {"HOSTNAME", std::string(kHost)}},
                                      .input = std::string(kWaitsForTheLibrary) + std::string(kPing1) + "\n"});
    c.repair();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string(kLibraryWaitedFor) + std::string(kPong1) + "\n");
    EXPECT_TRUE(run.err.starts_with("elvarin-mcp : écriture impossible (I/O error: devices/mcp-testhost.json : " +
                                    c.cause + ") : ouverture en lecture seule"))
        << run.err;
    EXPECT_TRUE(run.err.ends_with(std::string("\n").append(kReadOnlyReport))) << run.err;
  }
}

TEST_F(ServeTest, AnswersEachNonBlankLine) {
  writer_.write_access(true, false);
  const std::string input = std::string(kWaitsForTheLibrary) + "\n   \t\n" + std::string(kPing1) + "\r\n" +
                            R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n" +
                            "{\"id\":\n" +
                            "{\"id\":2,\"method\":\"\xff\"}\n" +
                            R"({"jsonrpc":"2.0","id":3,"method":"ping"})";  // the last line has no newline
  const auto run = serve(input);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, kReadOnlyReport);
  EXPECT_EQ(run.out,
            std::string(kLibraryWaitedFor) + std::string(kPong1) + "\n" +
                R"({"error":{"code":-32700,"message":"invalid JSON: parse error at line 1, column 7: syntax error while )"
                R"(parsing value - unexpected end of input; expected '[', '{', or a literal"},"id":null,"jsonrpc":"2.0"})"
                "\n"
                R"({"error":{"code":-32700,"message":"invalid JSON: the text is not valid UTF-8 at byte 19"},"id":null,)"
                R"("jsonrpc":"2.0"})"
                "\n"
                R"({"id":3,"jsonrpc":"2.0","result":{}})"
                "\n");
}

TEST_F(ServeTest, LinesLongerThanOneReadStayWhole) {
  writer_.write_access(true, false);
  const std::string id(300000, 'x');
  const std::string request = R"({"id":")" + id + R"(","method":"ping"})";
  const auto run = serve(request + "\n" + request + "\r\n" + std::string(kPing1));
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string pong = R"({"id":")" + id + R"(","jsonrpc":"2.0","result":{}})" + "\n";
  EXPECT_EQ(run.out, pong + pong + std::string(kPong1) + "\n");
}

TEST_F(ServeTest, WriteFailureEndsWithTheSystemsText) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  writer_.write_access(true, false);
  const auto full = run_elvarin_mcp({.args = {"--library", library_.path().string()},
                                     .input = std::string(kWaitsForTheLibrary),
                                     .stdout_to = "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, std::string(kReadOnlyReport) + "elvarin-mcp : No space left on device\n");
}

TEST_F(ServeTest, ReadFailureEndsWithTheSystemsText) {
  writer_.write_access(true, false);
  const auto directory =
      run_elvarin_mcp({.args = {"--library", library_.path().string()}, .stdin_from = library_.path()});
  EXPECT_EQ(directory.status, 1);
  // The input fails before any request could wait for the library, whose report may not come.
  EXPECT_TRUE(directory.err.ends_with("elvarin-mcp : Is a directory\n") ||
              directory.err == "elvarin-mcp : Is a directory\n" + std::string(kReadOnlyReport))
      << directory.err;
}

}  // namespace
}  // namespace elvarin::testing
