// The projection cache as the built program keeps it (the projection that every server of a library
// shares): written by a start, used by the next one, refused in a place that is not the user's alone,
// reported by the doctor, never written when the user turns it off, and never leaving a temporary copy
// behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/projection_cache_file.hpp"
#include "tests/app/child_process.hpp"
#include "tests/support/library_writer.hpp"

namespace elvarin::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCacheUsed =
    "Cache local : à jour, partagé par les serveurs de cette bibliothèque ; le prochain démarrage partira de lui.\n";
constexpr uid_t kNobody = 65534;

void write_one_task(const LibraryWriter& writer) {
  writer.write_access(true, false);
  writer.append_ops("app", "000001.jsonl",
                    {make_set("app", 1, 1000, 0, "item", "0190a000-0000-7000-8000-000000000001",
                              {{"kind", sync::Value(std::string("task"))}, {"title", sync::Value(std::string("a"))},
                               {"created_at", sync::Value(std::int64_t{1})},
                               {"updated_at", sync::Value(std::int64_t{1})}})});
}

// The id of a process that has ended.
long ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

class ProjectionCacheFile : public ::testing::Test {
 protected:
  void SetUp() override { write_one_task(writer_); }

  // `command` before --library: none for serving (whose input waits for the library), {"doctor"}…
  Launch launch(std::vector<std::string> command, const fs::path& library,
                std::optional<std::string> turned_off = std::nullopt) {
    Launch launch{.args = {"--library", library.string()},
                  .env = {{"HOME", home_.path().string()},
                          {"XDG_CACHE_HOME", std::nullopt},
                          {app::kNoCacheVariable, std::move(turned_off)}},
                  .input = std::string(kWaitsForTheLibrary)};
    launch.args.insert(launch.args.begin(), command.begin(), command.end());
    return launch;
  }
  Finished run(std::vector<std::string> command, std::optional<std::string> turned_off = std::nullopt) {
    return run_elvarin_mcp(launch(std::move(command), library_.path(), std::move(turned_off)));
  }
  fs::path folder() const { return home_.path() / ".cache" / "elvarin"; }
  fs::path cache() const { return folder() / app::shared_projection_name(library_.path()); }
  std::string cache_name(const fs::path& library) const { return app::shared_projection_name(library); }
  // The lock that a start replaying for the cache holds until it is written.
  std::string lock() const { return app::cache_file_name(library_.path()) + ".lock"; }
  std::string cache_line(const Finished& doctor) const {
    const auto at = doctor.out.find("Cache local : ");
    return at == std::string::npos ? "" : doctor.out.substr(at, doctor.out.find('\n', at) - at);
  }

  TempDir library_;
  TempDir home_;
  LibraryWriter writer_{library_.path()};
};

TEST_F(ProjectionCacheFile, AStartLeavesACacheThatOnlyTheUserCanReadAndTheNextStartUses) {
  EXPECT_NE(run({"doctor"}).out.find("Cache local : absent"), std::string::npos);
  ASSERT_EQ(run({}).status, 0);
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{cache_name(library_.path()), lock()}));
  EXPECT_EQ(fs::status(cache()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_NE(run({"doctor"}).out.find(kCacheUsed), std::string::npos);
  EXPECT_EQ(run({}).err, "elvarin-mcp : 1 opération(s) lue(s), lecture seule\n");
}

TEST_F(ProjectionCacheFile, TurnedOffNothingIsKeptOutsideTheLibrary) {
  ASSERT_EQ(run({}, "1").status, 0);
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_NE(run({"doctor"}, "1").out.find("Cache local : désactivé (ELVARIN_MCP_NO_CACHE)."), std::string::npos);
}

// A client that leaves at once ends the process before or during the opening: either way no
// temporary copy of the tasks stays in the folder, only the shared projection with its log.
TEST_F(ProjectionCacheFile, AClientThatLeavesAtOnceLeavesNoTemporaryCopy) {
  const std::string shared = cache_name(library_.path());
  for (int start = 0; start < 3; ++start) {
    fs::remove_all(folder());
    Launch leaving = launch({}, library_.path());
    leaving.input = "";
    ASSERT_EQ(run_elvarin_mcp(leaving).status, 0);
    for (const std::string& name : names_in(folder())) {
      EXPECT_TRUE(name == shared || name == shared + "-wal" || name == shared + "-shm" || name == lock()) << name;
    }
  }
}

TEST_F(ProjectionCacheFile, AStartRemovesWhatDeadProcessesLeftWhileWritingACache) {
  fs::create_directories(folder());
  fs::permissions(folder(), fs::perms::owner_all);
  const std::string dead = std::to_string(ended_process());
  const std::string own = app::cache_file_name(library_.path());
  write_text(folder() / ("." + own + ".tmp-" + dead + "-0123456789abcdef"), "partial copy");
  write_text(folder() / ("projection-0123.cache." + dead + ".tmp"), "partial copy of an earlier version");
  ASSERT_EQ(run({}).status, 0);
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{cache_name(library_.path()), lock()}));
}

// Each place that is not the user's alone: the doctor says why and what to do, and a start neither
// reads nor writes there, nor changes what a link leads to.
TEST_F(ProjectionCacheFile, APlaceThatIsNotTheUsersAloneIsNeitherReadNorWrittenAndTheDoctorSaysWhy) {
  const fs::path docs = home_.path() / "docs";
  auto untouched = [&] { return fs::is_empty(docs) && fs::status(docs).permissions() == fs::perms(0755); };
  const std::string shown = folder().string();
  const struct {
    const char* name;
    std::function<void()> lay_out;
    std::string line;
    bool needs_chown = false;
  } cases[] = {
      {"a link", [&] { fs::create_directories(folder().parent_path()); fs::create_directory_symlink(docs, folder()); },
       "Cache local : dossier " + shown + " inutilisable (c'est un lien symbolique) : aucun cache n'y est lu ni écrit, "
       "chaque démarrage relit tout. Supprimez le lien, le dossier sera recréé."},
      {"a file", [&] { write_text(folder(), "x"); },
       "Cache local : dossier " + shown + " inutilisable (ce n'est pas un dossier) : aucun cache n'y est lu ni écrit, "
       "chaque démarrage relit tout. Supprimez ce fichier, le dossier sera recréé."},
      {"open to all", [&] { fs::create_directories(folder()); fs::permissions(folder(), fs::perms::all); },
       "Cache local : dossier " + shown + " inutilisable (d'autres utilisateurs peuvent y écrire) : aucun cache n'y est "
       "lu ni écrit, chaque démarrage relit tout. Lancez chmod 700 " + shown + "."},
      {"another user's", [&] { fs::create_directories(folder()); (void)::chown(folder().c_str(), kNobody, kNobody); },
       "Cache local : dossier " + shown + " inutilisable (il appartient à un autre utilisateur) : aucun cache n'y est "
       "lu ni écrit, chaque démarrage relit tout. Supprimez-le, il sera recréé à votre nom.", true},
      {"a linked file",
       [&] {
         fs::create_directories(folder());
         fs::permissions(folder(), fs::perms::owner_all);
         fs::create_symlink(docs / "notes.txt", cache());
       },
       "Cache local : fichier " + cache().string() + " refusé (c'est un lien symbolique) : il n'est ni lu ni remplacé, "
       "chaque démarrage relit tout. Supprimez-le."},
  };
  for (const auto& c : cases) {
    if (c.needs_chown && ::geteuid() != 0) continue;
    std::error_code ignored;
    fs::remove_all(folder(), ignored);
    fs::remove(folder(), ignored);
    fs::create_directories(docs);
    fs::permissions(docs, fs::perms(0755));
    c.lay_out();
    EXPECT_EQ(cache_line(run({"doctor"})), c.line) << c.name;
    EXPECT_EQ(run({}).status, 0) << c.name;
    EXPECT_TRUE(untouched()) << c.name;
    EXPECT_EQ(cache_line(run({"doctor"})), c.line) << c.name << ", after a start";
  }
}

TEST_F(ProjectionCacheFile, WithoutAnAbsoluteHomeTheDoctorSaysThatNoCacheIsKept) {
  Launch doctor = launch({"doctor"}, library_.path());
  doctor.env["HOME"] = "relative/home";
  EXPECT_EQ(cache_line(run_elvarin_mcp(doctor)),
            "Cache local : aucun dossier de cache (HOME absent ou relatif) : chaque démarrage relit tout. Donnez à HOME "
            "le chemin absolu de votre dossier personnel.");
}

// A library moved away leaves its cache behind: the doctor names it, and removes it when asked.
TEST_F(ProjectionCacheFile, TheDoctorNamesTheCachesOfLibrariesThatMovedAndForgetsThemWhenAsked) {
  const TempDir other;
  const fs::path before = other.path() / "Elvarin";
  write_one_task(LibraryWriter(before));
  ASSERT_EQ(run_elvarin_mcp(launch({}, before)).status, 0);
  ASSERT_EQ(run({}).status, 0);
  const std::string shown = fs::canonical(before).string();
  fs::rename(before, other.path() / "Elvarin moved");

  const std::string listed = run({"doctor"}).out;
  EXPECT_NE(listed.find("  Cache d'une bibliothèque absente (" + shown + ", "), std::string::npos) << listed;
  EXPECT_NE(listed.find(" doctor --forget-cache` le supprime.\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find(kCacheUsed), std::string::npos) << "this library's own cache is not one of them";

  const std::string forgotten = run({"doctor", "--forget-cache"}).out;
  EXPECT_NE(forgotten.find("  Cache d'une bibliothèque absente (" + shown + ", "), std::string::npos) << forgotten;
  EXPECT_NE(forgotten.find(") supprimé.\n"), std::string::npos) << forgotten;
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{cache_name(library_.path()), lock()}));
  EXPECT_EQ(run({"doctor"}).out.find("Cache d'une"), std::string::npos);
}

}  // namespace
}  // namespace elvarin::testing
