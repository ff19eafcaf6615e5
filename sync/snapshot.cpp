// The app's snapshots: zstd frames around one JSON document of operations.
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <array>
#include <memory>

#include "sync/json_reader.hpp"
#include "sync/library.hpp"
#include "sync/op_json.hpp"

namespace elvarin::sync {
namespace {

namespace od = json::od;
using json::Read;

// simdjson parses documents of at most this size, so a larger output could never be read; stopping
// there also bounds what a hostile or corrupt file can make us allocate.
constexpr std::size_t kMaxDecompressedBytes = simdjson::SIMDJSON_MAXSIZE_BYTES;
constexpr std::size_t kMinOutputBytes = 64 * 1024;
constexpr std::size_t kExpectedRatio = 4;

struct FreeDecompressor {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

std::unexpected<SnapshotError> compression_error(std::string text) {
  return std::unexpected(SnapshotError{SnapshotError::Kind::Compression, std::move(text)});
}

// Decompresses every frame of `bytes`. Frames need not record their content size; input that ends
// inside a frame (a file still arriving) fails like the one-shot decompressor does, with "Src size is
// incorrect".
std::expected<std::string, SnapshotError> decompress(std::string_view bytes) {
  const std::string truncated = ZSTD_getErrorString(ZSTD_error_srcSize_wrong);
  if (bytes.empty()) return compression_error(truncated);
  const std::unique_ptr<ZSTD_DCtx, FreeDecompressor> context(ZSTD_createDCtx());
  if (!context) return compression_error(ZSTD_getErrorString(ZSTD_error_memory_allocation));

  std::string out(std::clamp(bytes.size() * kExpectedRatio, kMinOutputBytes, kMaxDecompressedBytes), '\0');
  std::size_t produced = 0;
  ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
  std::size_t hint = 0;  // 0 once the current frame is complete and flushed
  while (true) {
    if (produced == out.size()) {
      if (out.size() == kMaxDecompressedBytes) {
        return compression_error("content exceeds " + std::to_string(kMaxDecompressedBytes) + " bytes");
      }
      out.resize(std::min(out.size() * 2, kMaxDecompressedBytes));
    }
    ZSTD_outBuffer output{out.data() + produced, out.size() - produced, 0};
    hint = ZSTD_decompressStream(context.get(), &output, &input);
    if (ZSTD_isError(hint)) return compression_error(ZSTD_getErrorName(hint));
    produced += output.pos;
    // With room left in the output, the decompressor has written all it could from the input.
    if (input.pos == input.size && (hint == 0 || output.pos < output.size)) break;
  }
  if (hint != 0) return compression_error(truncated);
  out.resize(produced);
  return out;
}

Read<std::map<std::string, std::uint64_t>> read_offsets(od::value value) {
  std::map<std::string, std::uint64_t> offsets;
  auto read = json::for_each_member(value, [&](std::string_view name, od::value member) -> Read<void> {
    auto number = json::read_unsigned(member);
    if (!number) return std::unexpected(std::move(number.error()));
    offsets.insert_or_assign(std::string(name), *number);
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return offsets;
}

Read<Covers> read_covers(od::value value) {
  Covers covers;
  auto read = json::for_each_member(value, [&](std::string_view device, od::value member) -> Read<void> {
    auto offsets = read_offsets(member);
    if (!offsets) return std::unexpected(std::move(offsets.error()));
    covers.insert_or_assign(std::string(device), std::move(*offsets));
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return covers;
}

Read<std::vector<Op>> read_op_list(od::value value) {
  std::vector<Op> ops;
  auto read = json::for_each_element(value, [&](od::value element) -> Read<void> {
    auto op = json::read_op(element);
    if (!op) return std::unexpected(std::move(op.error()));
    ops.push_back(std::move(*op));
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return ops;
}

Read<Snapshot> read_snapshot(od::value value) {
  Snapshot snapshot;
  json::RequiredKeys keys(std::array<std::string_view, 6>{"schema", "author", "created_ms", "covers", "seqs", "ops"});
  auto read = json::for_each_member(value, [&](std::string_view key, od::value member) -> Read<void> {
    keys.mark(key);
    if (key == "schema") return json::assign_unsigned(member, snapshot.schema);
    if (key == "author") return json::assign_text(member, snapshot.author);
    if (key == "created_ms") return json::assign_unsigned(member, snapshot.created_ms);
    if (key == "covers") return json::assign(read_covers(member), snapshot.covers);
    if (key == "seqs") return json::assign(read_offsets(member), snapshot.seqs);
    if (key == "ops") return json::assign(read_op_list(member), snapshot.ops);
    return json::skip_value(member);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (auto complete = keys.check(); !complete) return std::unexpected(std::move(complete.error()));
  return snapshot;
}

}  // namespace

std::string SnapshotError::message() const {
  return (kind == Kind::Compression ? "decompression failed: " : "unreadable snapshot: ") + text;
}

std::expected<Snapshot, SnapshotError> Snapshot::decode(std::string_view bytes) {
  auto text = decompress(bytes);
  if (!text) return std::unexpected(std::move(text.error()));
  text->reserve(text->size() + simdjson::SIMDJSON_PADDING);
  const simdjson::padded_string_view padded(text->data(), text->size(), text->capacity());
  od::parser parser;
  auto snapshot = json::read_document(parser, padded, read_snapshot);
  if (!snapshot) return std::unexpected(SnapshotError{SnapshotError::Kind::Json, snapshot.error().text()});
  return std::move(*snapshot);
}

}  // namespace elvarin::sync
