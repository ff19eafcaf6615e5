// The projection kept on this machine between runs, outside the library folder: an image of the store
// with what was read to build it. A start whose library still holds those bytes loads it and reads
// only what is new; any difference, doubt or error means a full replay, and the cache never changes
// an answer.
//
// A cache is believed only while every one of these holds; each check in the code cites its number.
//
//  (1) Its folder was opened without following a link, is a folder, belongs to the effective user, and
//      neither group nor others may write to it: nobody else can have put a file there or swap one in.
//  (2) The file was opened through that folder's descriptor without following a link, and is a regular
//      file of the same owner that nobody else may write to.
//  (3) Its trailer is read first, and the sizes it gives add up to the file's size: nothing more of a
//      file that is not a cache is read, however large it is.
//  (4) It names this build (engine/build_identity.hpp), this library (its canonical path) and the
//      store's schema; checked on the opening's few bytes before the image is read.
//  (5) The digest in the trailer is that of every byte before it.
//  (6) The catch-up that follows its loading meets no damaged file and absorbs no snapshot: a replay
//      would have met them in another order.
//  (7) Every seal it went by is still in the device records, unchanged.
//  (8) The library still holds every byte it lists, as a replay going by today's seals reads them.
//  (9) No segment that the catch-up read for the first time sorts before one that the cache had read
//      of the same device: a replay would have applied it first, and exact clock ties go by order.
// (10) The clock it hands on is the newest among the operations read, which a replay observes too;
//      never the wall clock of the start that wrote it, which may have been ahead.
//
// A cache is written only into a folder that meets (1), created 0700 when missing, through a new
// temporary file beside the target (created O_EXCL|O_NOFOLLOW under a random name), flushed, then
// renamed over it. A failed or abandoned write, or a termination signal during it, removes the
// temporary file, and each start removes those of processes that no longer exist.
//
// One start at a time replays for a cache: a start that finds none it may use, in a folder that meets
// (1), takes the exclusive lock of a file beside it (opened as in (2), never through a link) before
// replaying, and holds it until its cache is written or given up; the system releases the lock of a
// process that ends. A start that finds the lock taken waits for it, for a bounded time, then tries
// the cache again, and replays if it still cannot use it. It waits once: a start whose library
// cannot be cached (damaged files) does not make the others replay one after another.
//
// The shared projection (ProjectionCache::database) is one SQLite database per library and build in
// the same folder, opened in place by every server of the library; the same rules hold for it, and:
// (11) Its folder meets (1) and lies on a local file system; the database and its companion files
//      (-wal, -shm) are each missing or meet (2), and SQLite opens the file without following a link.
// (12) What produced its rows (the opening: counters, snapshot, ledger) is in the database, written
//      in the same transaction as the rows; every catch-up and commit is one turn holding its write
//      lock, so that what one process applied another skips, and each turn starts again from what
//      the database holds when another process wrote since.
// (13) A start takes it only after (6) to (10) held on a catch-up from it. A sealed segment whose
//      file has the identity (device, inode, size, times) it had when its bytes last matched, and
//      whose times were already past by then, is not read again: only on a local file system, and
//      never when every byte is to be checked (doctor), which also checks every page of the database:
//      SQLite keeps it whole across crashes, but no digest covers it.
// (14) A start that cannot take it replays in memory in its turn (as above) and copies the result
//      into it whole, with its opening; a catch-up that meets damaged files takes its opening out,
//      so that the next start replays. Any doubt about the place or the database, and the start goes
//      on with a projection of its own, as without a shared one, and says why.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/private_files.hpp"
#include "platform/unique_fd.hpp"
#include "store/image.hpp"

namespace elvarin::engine {

// Where one library's cache lives and what may read it.
struct ProjectionCache {
  std::filesystem::path folder;
  std::string name;  // a plain file name in `folder`
  // Names the program that writes the cache, down to its build: a cache of another build is ignored,
  // since its replay may have resolved operations differently.
  std::string build;
  // The library as its canonical path, so that two libraries never share a cache.
  std::string library;
  // The shared projection of this library and build in `folder` (a plain file name); empty: none,
  // each process keeps its own projection and the cache file above.
  std::string database = {};
};

// Why a start went on with a projection of its own although a shared one was asked for.
struct SharedFallback {
  enum class Reason : std::uint8_t {
    NotLocal,  // the cache folder is on a network or removable file system: no shared memory map there
    Refused,   // a file of the database is not provably the user's own (11)
    Failed,    // the database could not be opened, read or written
  };
  Reason reason = Reason::Failed;
  std::string detail;  // the file for Refused, the database's words for Failed
};

// What an opening made of its cache.
enum class CacheUse : std::uint8_t {
  Off,       // no cache was given
  Missing,   // no cache file (or folder) yet
  Refused,   // the folder or the file is not provably the user's own (1, 2): neither read nor written
  Unusable,  // damaged, of another build, schema or library, or unreadable
  Damaged,   // the shared projection's pages, which only a check of every byte reads (doctor)
  Outdated,  // the library no longer holds what the cache was built from (or holds damaged files)
  Loaded,    // the projection came from the cache
};

// Why a cache was refused: its folder or its file, and what is wrong with it.
struct CacheRefusal {
  bool file = false;  // the file (2), else the folder (1)
  platform::PrivateRefusal why;
  std::string name = {};  // the file's, in the cache folder: the cache file or one of the shared projection's
};

// A cache file ready to be written, made on the engine's thread; writing it touches nothing of the
// engine, so any thread may do it.
class CacheWrite {
 public:
  // `replay_lock`, when the opening holds it, is given back once the write is done or dropped.
  CacheWrite(ProjectionCache cache, store::Image content, platform::UniqueFd replay_lock = {})
      : cache_(std::move(cache)), content_(std::move(content)), replay_lock_(std::move(replay_lock)) {}

  // Replaces the cache file in one step (mode 0600, its folder created 0700 when missing); readers see
  // the old file or the new one. Once `abandon` is set the write stops and leaves nothing. The error
  // is the system's text.
  std::expected<void, std::string> write(const std::atomic<bool>* abandon = nullptr) const;

 private:
  ProjectionCache cache_;
  store::Image content_;
  platform::UniqueFd replay_lock_;
};

// A cache file of a folder, as far as it can be read without its image.
struct CacheFileSummary {
  std::string name;
  std::uint64_t bytes = 0;
  std::optional<std::string> library;  // the library it was built from; nothing when unreadable
};

// The cache files and shared projections in `folder` (any build's; a projection's size with its log):
// nothing when the folder is missing or refused (1).
std::vector<CacheFileSummary> cache_files(const std::filesystem::path& folder);

// Removes the cache file or shared projection `name` from `folder` (1), with the lock of its replays
// (and a projection's -wal and -shm).
std::expected<void, std::string> remove_cache_file(const std::filesystem::path& folder, const std::string& name);

// Beside the shared projection of `cache` in use: removes the library's cache file, which no start
// reads any more, and the library's databases of other builds that no process has open (SQLite
// removes a database's -wal and -shm when its last connection closes). Returns how many it removed.
std::size_t remove_superseded_caches(const ProjectionCache& cache);

// Removes the temporary files that processes no longer running left in `folder` while writing a
// cache (after a crash or SIGKILL), and those of earlier versions. Returns how many it removed.
std::size_t remove_abandoned_temporaries(const std::filesystem::path& folder);

}  // namespace elvarin::engine
