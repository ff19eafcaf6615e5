// Opens a library as the server does (an in-memory projection, the engine read-only over the folder)
// and prints one JSON line: the operations read, the time the opening took inside the process, the
// projection's size (page_count * page_size), its row counts, the time a copy of it for the projection
// cache takes (what a cold start does on its own thread before it serves) and the peak resident memory.
// With --digest, the SHA-256 of the projection's dump too: equal in two builds, they hold the same rows.
//
//   open_library <library> [--digest]
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "backends/local_folder.hpp"
#include "bench/stop_on_failure.hpp"
#include "engine/engine.hpp"
#include "platform/process.hpp"
#include "sync/library.hpp"
#include "tests/support/store_access.hpp"

const char* const elvarin::bench::kProgramName = "open_library";

namespace {

using elvarin::bench::fail;
using elvarin::bench::take;

std::uint64_t count_rows(sqlite3* db, const std::string& table) {
  const std::string sql = "SELECT count(*) FROM " + table;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db));
  elvarin::store::Statement statement(raw);
  if (sqlite3_step(raw) != SQLITE_ROW) fail(sqlite3_errmsg(db));
  return static_cast<std::uint64_t>(sqlite3_column_int64(raw, 0));
}

}  // namespace

int main(int argc, char** argv) {
  const bool digest = argc == 3 && std::string(argv[2]) == "--digest";
  if (argc != 2 && !digest) {
    std::fprintf(stderr, "usage: open_library <library> [--digest]\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  auto store = take(elvarin::store::Store::open_in_memory());
  auto opened = take(elvarin::engine::Engine::open_read_only(
      std::move(store), std::make_unique<elvarin::backends::LocalFolder>(argv[1])));
  const double open_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  const long peak_rss_kib = elvarin::platform::peak_resident_kib();  // before the copy
  const auto copy_start = std::chrono::steady_clock::now();
  const std::uint64_t image_bytes = take(opened.engine.store().image()).size();
  const double image_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - copy_start).count();

  // Counting rows only reads; the engine owns the store and hands out a const view of it.
  auto& projection = const_cast<elvarin::store::Store&>(opened.engine.store());
  sqlite3* db = elvarin::store::StoreTestAccess::database(projection);
  const std::uint64_t links = count_rows(db, "item_label") + count_rows(db, "domain_label");
  const std::uint64_t rows = count_rows(db, "item") + count_rows(db, "step") + count_rows(db, "label") +
                             count_rows(db, "domain") + count_rows(db, "attachment") + links;
  std::printf("{\"ops\":%llu,\"open_ms\":%.2f,\"size_bytes\":%llu,\"items\":%llu,\"rows\":%llu,\"clocks\":%llu,"
              "\"tombstones\":%llu,\"problems\":%zu,\"image_ms\":%.2f,\"image_bytes\":%llu,\"peak_rss_kib\":%ld}\n",
              static_cast<unsigned long long>(opened.report.counts.ops), open_ms,
              static_cast<unsigned long long>(take(projection.size_bytes())),
              static_cast<unsigned long long>(count_rows(db, "item")), static_cast<unsigned long long>(rows),
              static_cast<unsigned long long>(count_rows(db, "field_clock")),
              static_cast<unsigned long long>(count_rows(db, "tombstone")), opened.report.problems.size(), image_ms,
              static_cast<unsigned long long>(image_bytes),
              peak_rss_kib);
  if (digest) std::printf("{\"dump_sha256\":\"%s\"}\n", elvarin::sync::sha256_hex(take(projection.dump())).c_str());
  return 0;
}
