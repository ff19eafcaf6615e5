// The connection behind a Store, for tests that must put the database into states that operations
// cannot produce (damaged values, a missing table). Not for production code.
#pragma once

#include "store/connection.hpp"
#include "store/store.hpp"

namespace elvarin::store {

struct StoreTestAccess {
  static sqlite3* database(Store& store) { return store.connection_->db.get(); }
};

}  // namespace elvarin::store
