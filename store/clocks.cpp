#include "store/clocks.hpp"

#include <cstdint>
#include <limits>
#include <tuple>

#include "store/clock_keys.hpp"

namespace elvarin::store {

namespace {

// A clock's device is read back by its name, as the clocks are compared.
constexpr std::string_view kLoadClock =
    "SELECT c.wall_ms, c.counter, d.name FROM field_clock c LEFT JOIN clock_device d ON d.code = c.device "
    "WHERE c.entity = ?1 AND c.entity_id = ?2 AND c.field = ?3";
constexpr std::string_view kLoadClocks =
    "SELECT c.field, c.wall_ms, c.counter, d.name FROM field_clock c LEFT JOIN clock_device d ON d.code = c.device "
    "WHERE c.entity = ?1 AND c.entity_id = ?2 ORDER BY c.field";
constexpr std::string_view kSaveClock =
    "INSERT INTO field_clock (entity, entity_id, field, wall_ms, counter, device) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT (entity, entity_id, field) DO UPDATE SET wall_ms = excluded.wall_ms, counter = excluded.counter, "
    "device = excluded.device";
constexpr std::string_view kDeleteClocks = "DELETE FROM field_clock WHERE entity = ?1 AND entity_id = ?2";
constexpr std::string_view kLoadTombstone =
    "SELECT t.wall_ms, t.counter, d.name FROM tombstone t LEFT JOIN clock_device d ON d.code = t.device "
    "WHERE t.entity = ?1 AND t.entity_id = ?2";
constexpr std::string_view kSaveTombstone =
    "INSERT INTO tombstone (entity, entity_id, wall_ms, counter, device) VALUES (?1, ?2, ?3, ?4, ?5) "
    "ON CONFLICT (entity, entity_id) DO UPDATE SET wall_ms = excluded.wall_ms, counter = excluded.counter, "
    "device = excluded.device";

constexpr std::int64_t kMaxCounter = std::numeric_limits<std::uint32_t>::max();

// Three consecutive columns: wall_ms, counter, device. Out-of-range stored numbers are clamped.
std::expected<sync::Hlc, StoreError> hlc_from_row(const Query& query, int first) {
  auto wall_ms = query.integer(first);
  if (!wall_ms) return std::unexpected(wall_ms.error());
  auto counter = query.integer(first + 1);
  if (!counter) return std::unexpected(counter.error());
  auto device = query.text(first + 2);
  if (!device) return std::unexpected(device.error());
  return sync::Hlc{
      .wall_ms = *wall_ms < 0 ? 0 : static_cast<std::uint64_t>(*wall_ms),
      .counter = static_cast<std::uint32_t>(*counter < 0 || *counter > kMaxCounter ? kMaxCounter : *counter),
      .device = std::string(*device),
  };
}

std::expected<std::optional<sync::Hlc>, StoreError> optional_hlc(Query& query) {
  auto row = query.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  auto clock = hlc_from_row(query, 0);
  if (!clock) return std::unexpected(clock.error());
  return std::move(*clock);
}

// Every statement of the clock tables names the entity as ?1 and its id as ?2.
void bind_key(Query& query, std::int64_t entity, std::string_view entity_id) {
  query.bind(1, entity);
  const StoredId id(entity_id);
  if (id.is_blob()) {
    query.bind_blob(2, id.bytes());
  } else {
    query.bind(2, id.bytes());
  }
}

}  // namespace

namespace {

bool comes_after(const HeldClock& a, const HeldClock& b) {
  return std::tie(a.wall_ms, a.counter, a.device) > std::tie(b.wall_ms, b.counter, b.device);
}

}  // namespace

bool is_newer(const sync::Hlc& incoming, const HeldClock& held) {
  return comes_after({static_cast<std::uint64_t>(capped(incoming.wall_ms)), incoming.counter, incoming.device}, held);
}

bool write_lands(const sync::Hlc& incoming, const std::optional<HeldClock>& tombstone,
                 const std::optional<HeldClock>& field_clock) {
  if (tombstone && !is_newer(incoming, *tombstone)) return false;
  return !field_clock || is_newer(incoming, *field_clock);
}

bool outlives(const HeldClock& field_clock, const sync::Hlc& deleted) {
  return comes_after(field_clock, held(deleted));
}

std::expected<std::optional<sync::Hlc>, StoreError> load_clock(Store::Connection& connection, std::int64_t entity,
                                                               std::string_view entity_id, std::int64_t field) {
  auto query = connection.query(kLoadClock);
  if (!query) return std::unexpected(query.error());
  bind_key(*query, entity, entity_id);
  query->bind(3, field);
  return optional_hlc(*query);
}

std::expected<std::vector<std::pair<std::int64_t, sync::Hlc>>, StoreError> load_clocks(Store::Connection& connection,
                                                                                       std::int64_t entity,
                                                                                       std::string_view entity_id) {
  auto query = connection.query(kLoadClocks);
  if (!query) return std::unexpected(query.error());
  bind_key(*query, entity, entity_id);
  std::vector<std::pair<std::int64_t, sync::Hlc>> clocks;
  for (;;) {
    auto row = query->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return clocks;
    auto field = query->integer(0);
    if (!field) return std::unexpected(field.error());
    auto clock = hlc_from_row(*query, 1);
    if (!clock) return std::unexpected(clock.error());
    clocks.emplace_back(*field, std::move(*clock));
  }
}

std::expected<void, StoreError> save_clock(Store::Connection& connection, std::int64_t entity,
                                           std::string_view entity_id, std::int64_t field, const sync::Hlc& clock) {
  auto device = connection.devices.code_of(connection, clock.device);
  if (!device) return std::unexpected(device.error());
  auto query = connection.query(kSaveClock);
  if (!query) return std::unexpected(query.error());
  bind_key(*query, entity, entity_id);
  return query->bind(3, field)
      .bind(4, capped(clock.wall_ms))
      .bind(5, std::int64_t{clock.counter})
      .bind(6, *device)
      .run();
}

std::expected<void, StoreError> delete_clocks(Store::Connection& connection, std::int64_t entity,
                                              std::string_view entity_id) {
  auto query = connection.query(kDeleteClocks);
  if (!query) return std::unexpected(query.error());
  bind_key(*query, entity, entity_id);
  return query->run();
}

std::expected<std::optional<sync::Hlc>, StoreError> load_tombstone(Store::Connection& connection, std::int64_t entity,
                                                                   std::string_view entity_id) {
  auto query = connection.query(kLoadTombstone);
  if (!query) return std::unexpected(query.error());
  bind_key(*query, entity, entity_id);
  return optional_hlc(*query);
}

std::expected<void, StoreError> save_tombstone(Store::Connection& connection, std::int64_t entity,
                                               std::string_view entity_id, const sync::Hlc& clock) {
  auto device = connection.devices.code_of(connection, clock.device);
  if (!device) return std::unexpected(device.error());
  auto query = connection.query(kSaveTombstone);
  if (!query) return std::unexpected(query.error());
  bind_key(*query, entity, entity_id);
  return query->bind(3, capped(clock.wall_ms))
      .bind(4, std::int64_t{clock.counter})
      .bind(5, *device)
      .run();
}

}  // namespace elvarin::store
