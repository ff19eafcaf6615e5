/*
 * Takes in a snapshot inside one transaction: its operations first, then the read positions and
 * sequence numbers it covers, then the marker that carries its name. While a replay is held in
 * memory, the transaction writes just that bookkeeping, and the operations go to the replay
 * afterwards. Any step that fails ends the transaction with its error.
 */
#include <string_view>

#include "store/apply.hpp"
#include "store/connection.hpp"
#include "store/markers.hpp"
#include "store/replay_state.hpp"
#include "store/store.hpp"

namespace elvarin::store {

namespace {

// A snapshot never moves a cursor back: replay may already have read further than it covers.
constexpr std::string_view kRaiseCursor =
    "INSERT INTO sync_cursor (device, segment, byte_offset) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (device, segment) DO UPDATE SET byte_offset = MAX(byte_offset, excluded.byte_offset)";

// Each segment gets its own upsert. A stored offset of 500 stays 500 when the snapshot covers 300
// and becomes 800 when it covers 800; a segment without a row gets the covered offset as it is.
std::expected<void, StoreError> raise_cursors(Store::Connection& connection, const sync::Covers& covers) {
  for (const auto& [device, segments] : covers) {
    for (const auto& [segment, offset] : segments) {
      auto query = connection.query(kRaiseCursor);
      if (!query) return std::unexpected(query.error());
      if (auto raised = query->bind(1, device).bind(2, segment).bind(3, capped(offset)).run(); !raised) return raised;
    }
  }
  return {};
}

}  // namespace

std::expected<ApplyStats, StoreError> Store::absorb_snapshot(std::span<const sync::Op> ops, const sync::Covers& covers,
                                                             const sync::Seqs& seqs, std::string_view name) {
  Connection& connection = *connection_;
  const bool in_memory = connection.replay != nullptr;
  auto stats = in_transaction(connection.db.get(), [&]() -> std::expected<ApplyStats, StoreError> {
    ApplyStats stats;
    if (!in_memory) {
      for (const sync::Op& op : ops) {
        if (auto applied = apply_op(connection, op, stats); !applied) return std::unexpected(applied.error());
      }
    }
    if (auto raised = raise_cursors(connection, covers); !raised) return std::unexpected(raised.error());
    for (const auto& [device, seq] : seqs) {
      if (auto raised = raise_seq(connection, device, seq); !raised) return std::unexpected(raised.error());
    }
    if (auto marked = mark_snapshot(connection, name); !marked) return std::unexpected(marked.error());
    return stats;
  });
  // Taken into the replay only once the bookkeeping is written, so that a failure takes in nothing.
  if (stats && in_memory) {
    // In this case the transaction returned counters still at zero, so the replay is handed the
    // same stats that the caller receives.
    for (const sync::Op& op : ops) connection.replay->apply(op, *stats);
  }
  return stats;
}

}  // namespace elvarin::store
