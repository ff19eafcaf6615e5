#include "store/kept_cursors.hpp"

namespace elvarin::store {

void KeptCursors::forget() {
  forget_positions();
  ++epoch_;
}

// Every write of the store, a rolled back one included, adds to the connection's count of changed rows.
void KeptCursors::forget_if_changed(sqlite3* db) {
  const std::int64_t changes = sqlite3_total_changes64(db);
  if (changes == changes_) return;
  ++epoch_;
  changes_ = changes;
}

}  // namespace elvarin::store
