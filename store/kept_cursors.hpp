// The projection's version (it moves whenever a row changes), and the read positions of journal
// segments: every tool call first catches up, asking the position of every segment, and a catch-up
// then asks no statement. Positions are kept until a row of `sync_cursor` changes, so a write of
// items does not make the next catch-up read every position again. Internal to the store module.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "store/store.hpp"

namespace elvarin::store {

class KeptCursors {
 public:
  // The position kept for (device, segment) if no position changed since it was read; else read()'s,
  // kept when it succeeds. Errors are never kept.
  template <class Read>
  std::expected<std::uint64_t, StoreError> remember(std::string_view device, std::string_view segment, Read&& read) {
    // Found by views: a catch-up asks once per segment of the library, and building keys would cost
    // more than the lookup.
    auto kept_device = cursors_.find(device);
    if (kept_device != cursors_.end()) {
      if (auto found = kept_device->second.find(segment); found != kept_device->second.end()) return found->second;
    }
    std::expected<std::uint64_t, StoreError> position = read();
    if (!position) return position;
    if (kept_device == cursors_.end()) kept_device = cursors_.try_emplace(std::string(device)).first;
    kept_device->second.emplace(std::string(segment), *position);
    return position;
  }

  // Called for every change of a `sync_cursor` row (the update hook), for every rollback (which the
  // hook does not show), and when a table is emptied whole (no row reaches the hook then).
  void forget_positions() { cursors_.clear(); }
  // For changes that no count of changed rows shows, such as a database replaced: the positions go and
  // the version moves.
  void forget();

  // Equal epochs mean that no row changed between.
  std::uint64_t epoch(sqlite3* db) {
    forget_if_changed(db);
    return epoch_;
  }

 private:
  void forget_if_changed(sqlite3* db);

  std::int64_t changes_ = -1;  // sqlite3_total_changes64 when the kept positions were read
  // One entry per segment of the library: bounded by the folder, not by what callers ask.
  std::map<std::string, std::map<std::string, std::uint64_t, std::less<>>, std::less<>> cursors_;  // device -> segment
  std::uint64_t epoch_ = 0;
};

}  // namespace elvarin::store
