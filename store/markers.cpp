#include "store/markers.hpp"

#include <charconv>

#include "store/connection.hpp"

namespace elvarin::store {

namespace {

constexpr std::string_view kSeqPrefix = "seq:";
constexpr std::string_view kSnapshotPrefix = "snapshot:";

constexpr std::string_view kSelectLocalState = "SELECT value FROM local_state WHERE key = ?1";
constexpr std::string_view kUpsertLocalState =
    "INSERT INTO local_state (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = excluded.value";
constexpr std::string_view kMarkSnapshot = "INSERT OR REPLACE INTO local_state (key, value) VALUES (?1, '1')";

std::string key_of(std::string_view prefix, std::string_view name) {
  std::string key(prefix);
  key += name;
  return key;
}

}  // namespace

std::optional<std::uint64_t> parse_seq(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars takes no sign for an unsigned type, so a second sign or a minus is refused.
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::expected<std::optional<std::string>, StoreError> read_local_state(Store::Connection& connection,
                                                                       std::string_view key) {
  auto query = connection.query(kSelectLocalState);
  if (!query) return std::unexpected(query.error());
  query->bind(1, key);
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  auto value = query->text(0);
  if (!value) return std::unexpected(value.error());
  return std::string(*value);
}

std::expected<void, StoreError> raise_seq(Store::Connection& connection, std::string_view device, std::uint64_t seq) {
  if (seq == 0) return {};
  const std::string key = key_of(kSeqPrefix, device);
  auto stored = read_local_state(connection, key);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) {
    const auto known = parse_seq(**stored);
    if (known && *known >= seq) return {};
  }
  auto query = connection.query(kUpsertLocalState);
  if (!query) return std::unexpected(query.error());
  return query->bind(1, key).bind(2, std::to_string(seq)).run();
}

std::expected<void, StoreError> mark_snapshot(Store::Connection& connection, std::string_view name) {
  auto query = connection.query(kMarkSnapshot);
  if (!query) return std::unexpected(query.error());
  return query->bind(1, key_of(kSnapshotPrefix, name)).run();
}

std::expected<std::optional<std::string>, StoreError> Store::local_state(std::string_view key) const {
  return read_local_state(*connection_, key);
}

std::expected<bool, StoreError> Store::snapshot_absorbed(std::string_view name) const {
  auto stored = read_local_state(*connection_, key_of(kSnapshotPrefix, name));
  if (!stored) return std::unexpected(stored.error());
  return stored->has_value();
}

std::expected<std::uint64_t, StoreError> Store::known_seq(std::string_view device) const {
  auto stored = read_local_state(*connection_, key_of(kSeqPrefix, device));
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return 0;
  return parse_seq(**stored).value_or(0);
}

}  // namespace elvarin::store
