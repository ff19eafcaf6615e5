// Journal bytes as a sync service may deliver them: any byte range must read cleanly, a line that is
// not one operation skipped alone, and what reads must survive being written and read again unchanged.
#include <cstdint>
#include <string_view>

#include "fuzz/invariant.hpp"
#include "sync/journal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto read = elvarin::sync::read_ops(bytes);
  elvarin::fuzz::require(read.consumed <= size, "no more is consumed than was given");
  for (const auto& skipped : read.unreadable) {
    elvarin::fuzz::require(skipped.offset < read.consumed, "a skipped line lies within what was consumed");
    elvarin::fuzz::require(skipped.offset == 0 || bytes[skipped.offset - 1] == '\n', "a skipped line starts a line");
  }
  for (const auto& op : read.ops) {
    auto line = elvarin::sync::encode_op(op);
    if (!line) continue;
    auto again = elvarin::sync::read_ops(*line);
    elvarin::fuzz::require(again.unreadable.empty() && again.ops.size() == 1 && again.consumed == line->size(),
                           "an encoded operation reads back as one whole line");
    elvarin::fuzz::require(again.ops.front() == op, "an operation survives its line unchanged");
  }
  return 0;
}
