// The connection behind a Store, for tests that must put the database into states that operations
// cannot produce (damaged values, a missing table). Not for production code.
#pragma once

#include "store/connection.hpp"
#include "store/store.hpp"

namespace elvarin::store {

struct StoreTestAccess {
  // What is kept beside the tables is forgotten: what is done with the handle may change the schema, which no count of
  // changed rows shows.
  static sqlite3* database(Store& store) {
    store.connection_->forget_derived();
    return store.connection_->db.get();
  }
  // For reads only: what is kept beside the tables stays, so that a test can compare it with them.
  static sqlite3* database_for_reads(Store& store) { return store.connection_->db.get(); }
  // Makes begin_replay leave every batch to the application one operation at a time.
  static void replay_one_operation_at_a_time(Store& store) { store.connection_->replay_in_memory = false; }
};

}  // namespace elvarin::store
