#include "store/device_codes.hpp"

#include "store/connection.hpp"

namespace elvarin::store {

namespace {

constexpr std::string_view kDeviceCode = "SELECT code FROM clock_device WHERE name = ?1";
constexpr std::string_view kAddDevice = "INSERT INTO clock_device (name) VALUES (?1)";

}  // namespace

std::expected<std::int64_t, StoreError> DeviceCodes::code_of(Store::Connection& connection, std::string_view device) {
  if (auto known = codes_.find(device); known != codes_.end()) return known->second;
  auto found = connection.query(kDeviceCode);
  if (!found) return std::unexpected(found.error());
  found->bind(1, device);
  auto row = found->step();
  if (!row) return std::unexpected(row.error());
  std::int64_t code = 0;
  if (*row) {
    auto stored = found->integer(0);
    if (!stored) return std::unexpected(stored.error());
    code = *stored;
  } else {
    auto added = connection.query(kAddDevice);
    if (!added) return std::unexpected(added.error());
    if (auto inserted = added->bind(1, device).run(); !inserted) return std::unexpected(inserted.error());
    code = sqlite3_last_insert_rowid(connection.db.get());
  }
  codes_.emplace(std::string(device), code);
  return code;
}

}  // namespace elvarin::store
