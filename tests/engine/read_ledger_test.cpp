// The rules by which a start compares the library with what its cache was built from: each row a
// ledger, the records' seals now and the folder's bytes, and whether a replay would read the same.
#include "engine/read_ledger.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "backends/local_folder.hpp"
#include "tests/engine/counting_folder.hpp"
#include "platform/file_identity.hpp"
#include "tests/support/library_writer.hpp"

namespace elvarin::engine {
namespace {

// Builds small ledgers, seals and temporary folders by hand and checks the verdicts that
// folder_matches, seals_kept and read_in_order give on them. The helpers below derive ledgers and
// seals from the same two-line text, so a row differs from a matching state only by what its name
// says. Tables drive the tests: a row sets up the state at the last read and the state now, and
// its name is printed when an expectation fails. Cases that touch files get a fresh temporary
// directory, filled before the folder under test is opened on it.
constexpr std::string_view kPath = "log/a/000001.jsonl";
constexpr std::string_view kBytes = "{\"one\"}\n{\"two\"}\n";
// Length of the first line with its newline: seven characters of {"one"} plus one. The whole text
// is 16 bytes, so a cut here leaves a complete line and not a torn one.
constexpr std::uint64_t kFirstLine = 8;

// The hash covers only the first length bytes, so a seal can stand for a prefix of the text. Keep
// length within bytes: substr would clamp a larger one, while the seal would still claim the full
// length.
sync::SegmentSeal seal_over(std::string_view bytes, std::uint64_t length) {
  return {.bytes = length, .archived = false, .sha256 = sync::sha256_hex(bytes.substr(0, length))};
}

// Notes the first bytes of the segment, from offset 0, as read with no seal over them; the last
// argument is all that separates this from sealed_read.
ReadLedger live_read(std::uint64_t to) {
  ReadLedger ledger;
  ledger.note_segment(std::string(kPath), 0, kBytes.substr(0, to), false);
  return ledger;
}

ReadLedger sealed_read(std::uint64_t to) {
  ReadLedger ledger;
  ledger.note_segment(std::string(kPath), 0, kBytes.substr(0, to), true);
  return ledger;
}

// Passing other bytes gives a seal of the right length but the wrong hash, which is how a row gets
// a file that no longer matches its seal.
SealsByDevice sealed_at(std::uint64_t length, std::string_view bytes = kBytes) {
  return {{"a", {{"000001.jsonl", seal_over(bytes, length)}}}};
}

TEST(FolderMatches, ASegmentCountsOnlyWhileAReplayWouldReadTheSameBytes) {
  const struct {
    const char* name;
    ReadLedger ledger;
    // Empty means that no record seals the segment now, so a replay would read it live.
    SealsByDevice seals_now;
    std::optional<std::string> file;  // the segment's bytes now; nothing when it is gone
    bool matches;
  } cases[] = {
      {"read live, unchanged", live_read(kBytes.size()), {}, std::string(kBytes), true},
      {"read live, grown since", live_read(kFirstLine), {}, std::string(kBytes), true},
      {"read live, one byte changed", live_read(kBytes.size()), {}, "{\"one\"}\n{\"tw0\"}\n", false},
      {"read live, cut", live_read(kBytes.size()), {}, std::string(kBytes.substr(0, kFirstLine)), false},
      {"read live, gone", live_read(kBytes.size()), {}, std::nullopt, false},
      {"read live, sealed since as read", live_read(kBytes.size()), sealed_at(kBytes.size()), std::string(kBytes), true},
      {"read live, sealed since short of what was read", live_read(kBytes.size()), sealed_at(kFirstLine),
       std::string(kBytes), false},
      {"read sealed, seal still there", sealed_read(kBytes.size()), sealed_at(kBytes.size()), std::string(kBytes), true},
      // The record that vouched for the bytes read under its seal is lost: a replay reads the segment
      // live, and nothing says that it holds what was read.
      {"read sealed, record lost", sealed_read(kBytes.size()), {}, std::string(kBytes), false},
      {"read sealed, the file no longer matches its seal", sealed_read(kBytes.size()),
       sealed_at(kBytes.size(), "{\"one\"}\n{\"tw0\"}\n"), std::string(kBytes), false},
      {"read sealed, seal now shorter", sealed_read(kBytes.size()), sealed_at(kFirstLine), std::string(kBytes), false},
      {"read sealed, file shorter than its seal", sealed_read(kBytes.size()), sealed_at(kBytes.size()),
       std::string(kBytes.substr(0, kFirstLine)), false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const testing::LibraryWriter writer(dir.path());
    // An empty optional writes nothing, so the segment is absent from the folder, which is not the
    // same as an empty file.
    if (c.file) writer.write_file(kPath, *c.file);
    backends::LocalFolder folder(dir.path());
    // The table is const, while folder_matches may write to the ledger it is given, so each row
    // works on a copy.
    ReadLedger ledger = c.ledger;
    EXPECT_EQ(folder_matches(folder, ledger, c.seals_now, {}), c.matches) << c.name;
  }
}

TEST(FolderMatches, AnAbsorbedSnapshotMustStillBeThereByteForByte) {
  // The changed file keeps the length of the noted one, three bytes, so a comparison of sizes
  // alone would wrongly pass that row.
  const struct {
    const char* name;
    std::optional<std::string> file;
    bool matches;
  } cases[] = {{"unchanged", "zst", true}, {"changed", "zsT", false}, {"gone", std::nullopt, false}};
  for (const auto& c : cases) {
    testing::TempDir dir;
    const testing::LibraryWriter writer(dir.path());
    if (c.file) writer.write_file("snapshots/0001.json.zst", *c.file);
    ReadLedger ledger;
    ledger.note_snapshot("0001.json.zst", "zst");
    backends::LocalFolder folder(dir.path());
    EXPECT_EQ(folder_matches(folder, ledger, {}, {}), c.matches) << c.name;
  }
}

constexpr std::int64_t kSecondNs = 1'000'000'000;

// A sealed segment verified before is read again unless its identity, the seal it matched and the
// settled times all say it is the file that matched.
TEST(FolderMatches, AVerifiedSealedSegmentIsReadAgainOnlyWhenItsIdentityCannotVouchForIt) {
  // What happens between the noted check and the start. Appended adds one byte after the 16 sealed
  // ones, so the file is read again and still matches; Cut leaves 8 of the 16, so it cannot.
  // OtherSeal leaves the file alone and alters the hash noted for it.
  enum class Change { None, Appended, Cut, OtherSeal };
  const struct {
    const char* name;
    bool allowed;
    // Zero puts the check at the change time itself, where a later write could carry the same
    // time; five seconds is far enough past it for the identity to count.
    std::int64_t checked_after_ctime_ns;  // when the last check was, after the file's change time
    Change change;
    bool read;
    bool matches;
  } cases[] = {
      {"unchanged, checked well after its times", true, 5 * kSecondNs, Change::None, false, true},
      {"unchanged, but checked within its times' grain", true, 0, Change::None, true, true},
      {"unchanged, but every byte is to be checked", false, 5 * kSecondNs, Change::None, true, true},
      {"grown since its check", true, 5 * kSecondNs, Change::Appended, true, true},
      {"cut since its check", true, 5 * kSecondNs, Change::Cut, true, false},
      {"verified against another seal", true, 5 * kSecondNs, Change::OtherSeal, true, true},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const testing::LibraryWriter writer(dir.path());
    writer.write_file(kPath, kBytes);
    // Taken before the change below, so the ledger holds the identity of the file as it was when
    // verified.
    const auto identity = platform::identity_of(dir.path() / kPath);
    ASSERT_TRUE(identity) << c.name;
    ReadLedger ledger = sealed_read(kBytes.size());
    ledger.verified.emplace(std::string(kPath),
                            VerifiedFile{*identity, identity->ctime_ns + c.checked_after_ctime_ns,
                                         c.change == Change::OtherSeal ? "other" : seal_over(kBytes, kBytes.size()).sha256});
    if (c.change == Change::Appended) writer.write_file(kPath, std::string(kBytes) + "x");
    if (c.change == Change::Cut) writer.write_file(kPath, kBytes.substr(0, kFirstLine));
    testing::CountingFolder folder(dir.path());
    // Were identities not trusted here, the unchanged row would read the file for that reason and
    // the test would say nothing about its own rules.
    ASSERT_TRUE(folder.identities_trusted()) << c.name;
    const IdentityTrust trust{.allowed = c.allowed, .now_ns = platform::wall_clock_ns()};
    EXPECT_EQ(folder_matches(folder, ledger, sealed_at(kBytes.size()), trust), c.matches) << c.name;
    EXPECT_EQ(!folder.reads().empty(), c.read) << c.name;
    // A file read and found matching is noted as verified now, for the next start.
    if (c.read && c.matches && c.allowed) {
      // The row verified against another seal shows the update: its noted hash starts as "other"
      // and must end as the hash of the current seal.
      EXPECT_EQ(ledger.verified.at(std::string(kPath)).sha256, seal_over(kBytes, kBytes.size()).sha256) << c.name;
    }
  }
}

TEST(SealsKept, EverySealGoneByMustStillBeThereUnchanged) {
  const SealsByDevice cached = sealed_at(kFirstLine);
  // Adds a second segment on a known device and a first one on a new device; seals beyond the
  // cached ones must not count against it.
  SealsByDevice more = cached;
  more["a"]["000002.jsonl"] = seal_over("x", 1);
  more["b"]["000001.jsonl"] = seal_over("y", 1);
  const struct {
    const char* name;
    SealsByDevice now;
    bool kept;
  } cases[] = {
      {"the same", cached, true},
      {"more since", more, true},
      {"changed", sealed_at(kBytes.size()), false},
      {"the device's record lost", {}, false},
      {"another device's only", {{"b", {{"000001.jsonl", seal_over("y", 1)}}}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(seals_kept(cached, c.now), c.kept) << c.name;
}

TEST(ReadInOrder, ASegmentReadForTheFirstTimeMustNotSortBeforeOneAlreadyRead) {
  // The segments hold the same text and are read live, so only their paths can decide the outcome.
  auto read = [](std::initializer_list<std::string_view> paths) {
    ReadLedger ledger;
    for (std::string_view path : paths) ledger.note_segment(std::string(path), 0, "x\n", false);
    return ledger;
  };
  // Order is judged within a device. Device a was read up to 000002, so a new 000001 there is
  // late, while 000003 is fine even though its path sorts before log/b/000001.jsonl. A device not
  // read before, such as 0, may sort ahead of both.
  const ReadLedger cached = read({"log/a/000002.jsonl", "log/b/000001.jsonl"});
  const struct {
    const char* name;
    ReadLedger now;
    bool in_order;
  } cases[] = {
      {"nothing new", read({"log/a/000002.jsonl", "log/b/000001.jsonl"}), true},
      {"a later segment", read({"log/a/000002.jsonl", "log/a/000003.jsonl"}), true},
      {"a new device", read({"log/0/000001.jsonl"}), true},
      {"an earlier segment delivered late", read({"log/a/000001.jsonl", "log/a/000002.jsonl"}), false},
      {"another device's earlier number", read({"log/b/000001.jsonl", "log/a/000001.jsonl"}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_in_order(cached, c.now), c.in_order) << c.name;
}

}  // namespace
}  // namespace elvarin::engine
