// Snapshot files that are cut, damaged or hostile must decode or fail with an error, never crash.
// Random bytes almost never form a zstd frame, so an input that does not start with the frame magic is
// taken as the document inside the frame and compressed first: that way the JSON reader is fuzzed too.
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/invariant.hpp"
#include "sync/journal.hpp"
#include "sync/library.hpp"

namespace {

constexpr std::string_view kFrameMagic("\x28\xb5\x2f\xfd", 4);
constexpr int kFastestLevel = 1;

std::string compressed(std::string_view document) {
  std::string frame(ZSTD_compressBound(document.size()), '\0');
  const std::size_t size = ZSTD_compress(frame.data(), frame.size(), document.data(), document.size(), kFastestLevel);
  if (ZSTD_isError(size)) std::abort();
  frame.resize(size);
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string bytes = input.starts_with(kFrameMagic) ? std::string(input) : compressed(input);
  auto snapshot = elvarin::sync::Snapshot::decode(bytes);
  if (!snapshot) return 0;
  // Operations read from a snapshot are absorbed like journal lines: each must survive the line format.
  for (const auto& op : snapshot->ops) {
    auto line = elvarin::sync::encode_op(op);
    if (!line) continue;
    auto again = elvarin::sync::read_ops(*line);
    elvarin::fuzz::require(again.ops.size() == 1 && again.ops.front() == op,
                           "a snapshot's operation survives the journal line format");
  }
  return 0;
}
