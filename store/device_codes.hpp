// The codes that the clock_device table gives device names, so that each clock holds a small number
// instead of a name. Internal to the store module.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "store/store.hpp"

namespace elvarin::store {

// Kept beside the table once asked; forgotten whenever the table may have lost rows (a rollback, an
// image opened in place of the tables).
class DeviceCodes {
 public:
  // The device's code, given it in clock_device when it has none; inside the caller's transaction.
  std::expected<std::int64_t, StoreError> code_of(Store::Connection& connection, std::string_view device);
  void forget() { codes_.clear(); }

 private:
  std::map<std::string, std::int64_t, std::less<>> codes_;
};

}  // namespace elvarin::store
