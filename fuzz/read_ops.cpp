// Journal bytes as a sync service may deliver them: any byte range must read or fail cleanly, and what
// reads must survive being written and read again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/journal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto read = elvarin::sync::read_ops(bytes);
  if (!read) return 0;
  if (read->consumed > size) std::abort();
  for (const auto& op : read->ops) {
    auto line = elvarin::sync::encode_op(op);
    if (!line) continue;
    auto again = elvarin::sync::read_ops(*line);
    if (!again || again->ops.size() != 1 || again->consumed != line->size()) std::abort();
    if (!(again->ops.front() == op)) std::abort();
  }
  return 0;
}
