// The SQLite handle behind a Store, for tests and benchmarks that must put the database into states
// that operations cannot produce (damaged values, a missing table) or read it raw. Never in product code.
#pragma once

#include "store/connection.hpp"
#include "store/store.hpp"

namespace elvarin::store {

struct StoreTestAccess {
  // What the store keeps beside its tables is forgotten: what is done with the handle may change the
  // schema or empty a table, which neither the count of changed rows nor the update hook shows.
  static sqlite3* database(Store& store) {
    Store::Connection& connection = connection_of(store);
    connection.forget_derived();
    return connection.db.get();
  }
  // For reads only: what is kept beside the tables stays, so that a test can compare it with them.
  static sqlite3* database_for_reads(Store& store) { return connection_of(store).db.get(); }
};

}  // namespace elvarin::store
