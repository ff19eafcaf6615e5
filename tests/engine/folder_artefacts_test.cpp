// What desktops and sync services leave in a library folder, in every place of it, at opening and
// appearing while serving: the engine sees exactly what it sees in the clean copy, still writes, and
// names as a problem only what the user should look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "tests/engine/engine_harness.hpp"
#include "tests/support/files.hpp"

namespace elvarin::engine_test {
namespace {

namespace fs = std::filesystem;
using Kind = engine::Problem::Kind;

const std::string kAppItem = "0190a2b4-0000-7000-8000-00000000000a";
const std::string kOwnItem = "0190a2b4-0000-7000-8000-00000000000b";

sync::Op titled(std::string_view device, std::uint64_t seq, const std::string& item, std::string title) {
  return testing::make_set(device, seq, kStartMs - 1000 + seq, 0, "item", item, {{"title", std::move(title)}});
}

// Another device with a sealed and a live segment, our own journal from an earlier run, a snapshot.
void write_clean_library(const testing::LibraryWriter& writer) {
  writer.append_ops("app", "000001.jsonl", {titled("app", 1, kAppItem, "first")});
  writer.seal_all_but_last("app");
  writer.append_ops("app", "000002.jsonl", {titled("app", 2, kAppItem, "second")});
  writer.seal_all_but_last("app");
  writer.append_ops("app", "000003.jsonl", {titled("app", 3, kAppItem, "third")});
  writer.append_ops("mcp", "000001.jsonl", {titled("mcp", 1, kOwnItem, "ours")});
  writer.write_snapshot("0001.json.zst", sync::Snapshot{.schema = 1, .author = "app", .created_ms = kStartMs,
                                                        .covers = {}, .seqs = {},
                                                        .ops = {titled("app", 0, kOwnItem, "from the snapshot")}});
}

// A place of the library, with the name its readers would read there.
struct Place {
  std::string folder;
  std::string name;
  std::string existing;  // a library file already there, or ""
};
const Place kPlaces[] = {
    {"", "notes", ""},
    {"log", "tablet", ""},
    {"log/app", "000009.jsonl", "000001.jsonl"},
    {"log/mcp", "000009.jsonl", "000001.jsonl"},
    {"devices", "tablet.json", "app.json"},
    {"snapshots", "0009.json.zst", "0001.json.zst"},
};

struct Artefact {
  const char* what;
  // Lays the artefact out in `folder` (full path) and returns the name of the entry a problem names.
  std::function<std::string(const fs::path& folder, const Place& place, const fs::path& outside)> place;
  std::map<std::string, Kind> problem_in;  // by place folder; no problem elsewhere
  const char* pending_in = nullptr;       // the place where it waits as a file not downloaded yet
};

std::string conflicted(const std::string& name) {
  const auto dot = name.find('.');
  return name.substr(0, dot) + " (conflicted copy)" + (dot == std::string::npos ? "" : name.substr(dot));
}

const Artefact kArtefacts[] = {
    {"Finder and Explorer files",
     [](const fs::path& folder, const Place& place, const fs::path&) {
       for (const std::string& name : {std::string(".DS_Store"), std::string("desktop.ini"), "._" + place.name, "~$" + place.name}) {
         testing::write_text(folder / name, "\x00\x05junk\n");
       }
       testing::write_text(folder / "Icon\r", "");
       return std::string("Icon\r");
     },
     {{"log", Kind::NotAFolder}}},
    {"an empty file named like ours",
     [](const fs::path& folder, const Place& place, const fs::path&) {
       testing::write_text(folder / place.name, "");
       return place.name;
     },
     {{"log", Kind::NotAFolder}},
     "snapshots"},  // a snapshot that does not decompress yet
    {"a folder named like ours",
     [](const fs::path& folder, const Place& place, const fs::path&) {
       fs::create_directories(folder / place.name / "inside");
       return place.name;
     },
     {{"log/app", Kind::NotAFile}, {"log/mcp", Kind::NotAFile}, {"snapshots", Kind::NotAFile}}},
    {"a link that loops",
     [](const fs::path& folder, const Place& place, const fs::path&) {
       fs::create_symlink(place.name, folder / place.name);
       return place.name;
     },
     {{"log", Kind::Unreadable}, {"log/app", Kind::Unreadable}, {"log/mcp", Kind::Unreadable},
      {"snapshots", Kind::Unreadable}}},
    {"a link out of the library",
     [](const fs::path& folder, const Place& place, const fs::path& outside) {
       fs::create_symlink(place.folder == "log" ? outside : outside / "log" / "app" / "000001.jsonl",
                          folder / place.name);
       return place.name;
     },
     {{"log", Kind::OutsideLibrary}, {"log/app", Kind::OutsideLibrary}, {"log/mcp", Kind::OutsideLibrary},
      {"snapshots", Kind::OutsideLibrary}}},
    {"a conflict copy",
     [](const fs::path& folder, const Place& place, const fs::path&) {
       const std::string copy = conflicted(place.existing.empty() ? "notes.txt" : place.existing);
       if (place.existing.empty()) {
         testing::write_text(folder / copy, "notes");
       } else {
         fs::copy_file(folder / place.existing, folder / copy);
       }
       return copy;
     },
     {}},
};

// The tables agents read. Clocks, cursors and bookkeeping are left out: a conflict copy of a segment
// is read as one more segment, whose lines, already known, only move the clock's counter on.
std::string rows_of(const engine::Engine& engine) {
  std::string dump = dump_of(engine);
  return dump.erase(dump.find("FROM field_clock"));
}

void expect_problem(const engine::SyncReport& report, const Artefact& artefact, const Place& place,
                    const std::string& entry) {
  auto expected = artefact.problem_in.find(place.folder);
  if (expected == artefact.problem_in.end()) {
    EXPECT_TRUE(report.problems.empty()) << engine::problem_text(report.problems.front());
  } else {
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0].kind, expected->second) << engine::problem_text(report.problems[0]);
    EXPECT_EQ(report.problems[0].file, place.folder + "/" + entry);
  }
  if (artefact.pending_in != nullptr && place.folder == artefact.pending_in) {
    EXPECT_EQ(report.pending, std::vector<std::string>{place.folder + "/" + entry});
  } else {
    EXPECT_TRUE(report.pending.empty()) << report.pending.front();
  }
}

struct Reference {
  std::string opened;
  std::string written;
};

// The clean copy, opened, then written to.
Reference clean_reference() {
  Library library;
  write_clean_library(library.writer());
  auto engine = library.open("mcp");
  Reference reference{rows_of(engine), ""};
  must(engine.update_item(*model::ItemId::parse(kAppItem), engine::ItemPatch().title("written")));
  reference.written = rows_of(engine);
  return reference;
}

TEST(FolderArtefacts, ChangeNothingThatIsReadAndStopNoWriting) {
  const Reference reference = clean_reference();
  for (bool while_serving : {false, true}) {
    for (const auto& artefact : kArtefacts) {
      for (const auto& place : kPlaces) {
        SCOPED_TRACE(std::string(artefact.what) + " in \"" + place.folder + "\"" +
                     (while_serving ? ", appearing while serving" : ", at opening"));
        Library library;
        write_clean_library(library.writer());
        testing::TempDir outside;
        write_clean_library(testing::LibraryWriter(outside.path()));
        const fs::path folder = library.writer().root() / place.folder;
        fs::create_directories(folder);

        std::optional<engine::Engine> engine;
        if (while_serving) engine.emplace(library.open("mcp"));
        const std::string entry = artefact.place(folder, place, outside.path());
        engine::SyncReport report;
        if (while_serving) {
          report = must(engine->catch_up());
        } else {
          auto opened = must(library.try_open("mcp"));
          report = std::move(opened.report);
          engine.emplace(std::move(opened.engine));
        }
        expect_problem(report, artefact, place, entry);
        EXPECT_EQ(rows_of(*engine), reference.opened);

        must(engine->update_item(*model::ItemId::parse(kAppItem), engine::ItemPatch().title("written")));
        EXPECT_EQ(rows_of(*engine), reference.written);
        EXPECT_EQ(rows_of(library.open_read_only()), reference.written) << "a fresh reader sees the write";
      }
    }
  }
}

}  // namespace
}  // namespace elvarin::engine_test
