#include <string_view>

#include "store/connection.hpp"
#include "store/replay_state.hpp"
#include "store/replay_writer.hpp"
#include "store/store.hpp"

namespace elvarin::store {

namespace {

// Cursors and markers may be there already: they only say where reading resumes, and the replay
// writes them as it goes.
constexpr std::string_view kHoldsRows =
    "SELECT EXISTS (SELECT 1 FROM item) OR EXISTS (SELECT 1 FROM step) OR EXISTS (SELECT 1 FROM label) OR "
    "EXISTS (SELECT 1 FROM domain) OR EXISTS (SELECT 1 FROM person) OR EXISTS (SELECT 1 FROM setting) OR "
    "EXISTS (SELECT 1 FROM attachment) OR EXISTS (SELECT 1 FROM item_label) OR "
    "EXISTS (SELECT 1 FROM domain_label) OR EXISTS (SELECT 1 FROM field_clock) OR "
    "EXISTS (SELECT 1 FROM tombstone)";

std::expected<bool, StoreError> holds_rows(Store::Connection& connection) {
  auto query = connection.query(kHoldsRows);
  if (!query) return std::unexpected(query.error());
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  auto holds = query->integer(0);
  if (!holds) return std::unexpected(holds.error());
  return *holds != 0;
}

}  // namespace

void ReplayStateDelete::operator()(ReplayState* state) const { delete state; }

std::expected<void, StoreError> Store::begin_replay() {
  Connection& connection = *connection_;
  if (connection.replay || !connection.replay_in_memory) return {};
  auto holds = holds_rows(connection);
  if (!holds) return std::unexpected(holds.error());
  if (!*holds) connection.replay.reset(new ReplayState());
  return {};
}

std::expected<void, StoreError> Store::finish_replay() {
  Connection& connection = *connection_;
  if (!connection.replay) return {};
  auto written = in_transaction(connection.db.get(), [&] { return write_replay(connection, *connection.replay); });
  connection.replay.reset();
  return written;
}

}  // namespace elvarin::store
