/*
 * Tests Snapshot::decode from compressed bytes to parsed operations. Helpers build snapshot JSON
 * of a chosen length and compress it, and the tests then vary the framing, cut the bytes short or
 * damage the JSON. Decoding has two stages, and the tests require the error kind to tell which one
 * failed: Compression for bytes that are not complete zstd, Json for content that decompresses but
 * does not describe a snapshot.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <memory>

#include "sync/library.hpp"

namespace elvarin::sync {
namespace {

// Test-only compression: the program itself only decompresses.
std::string compress(std::string_view text, bool record_size = true) {
  const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  // With the flag off, the frame header does not say how large the content is, so a reader cannot
  // size its output from it.
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, record_size ? 1 : 0);
  // The checksum adds four bytes at the end of the frame. Cutting one or three bytes off therefore
  // damages only the checksum, after all the content blocks.
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
  // ZSTD_compressBound gives the worst-case size, so a single call is enough; the string is then
  // shrunk to the size returned.
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t size = ZSTD_compress2(context.get(), out.data(), out.size(), text.data(), text.size());
  EXPECT_FALSE(ZSTD_isError(size));
  out.resize(size);
  return out;
}

// seq fills three places: op_json(2) has id "a-2", seq 2 and clock counter 2. As wall_ms is fixed
// at 100, only the counter sets the clocks apart.
std::string op_json(std::uint64_t seq) {
  return R"({"id":"a-)" + std::to_string(seq) + R"(","device":"a","seq":)" + std::to_string(seq) +
         R"(,"hlc":{"wall_ms":100,"counter":)" + std::to_string(seq) +
         R"(,"device":"a"},"entity":"item","entity_id":"x","change":{"kind":"set","fields":{"title":"t"}},"schema":1})";
}

// op_count is also written as the seq recorded for device "a", so it matches the last operation.
// extra lands after the ops array and must bring its own leading comma.
std::string snapshot_json(std::size_t op_count, std::string_view extra = "") {
  std::string ops;
  for (std::size_t seq = 1; seq <= op_count; ++seq) ops.append(seq > 1 ? "," : "").append(op_json(seq));
  return R"({"schema":1,"author":"app","created_ms":1700,"covers":{"a":{"000001.jsonl":512,"000002.jsonl":0}},)"
         R"("seqs":{"a":)" + std::to_string(op_count) + R"(},"ops":[)" + ops + "]" + std::string(extra) + "}";
}

TEST(SnapshotDecode, ReadsEveryRecordedPart) {
  auto snapshot = Snapshot::decode(compress(snapshot_json(2, R"(,"future":{"k":[1,2]})")));
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
  EXPECT_EQ(snapshot->schema, 1u);
  EXPECT_EQ(snapshot->author, "app");
  EXPECT_EQ(snapshot->created_ms, 1700u);
  // The entry with 0 bytes must be kept, not dropped as empty.
  EXPECT_EQ(snapshot->covers, (Covers{{"a", {{"000001.jsonl", 512}, {"000002.jsonl", 0}}}}));
  EXPECT_EQ(snapshot->seqs, (Seqs{{"a", 2}}));
  ASSERT_EQ(snapshot->ops.size(), 2u);
  EXPECT_EQ(snapshot->ops[1].hlc, (Hlc{100, 2, "a"}));
  EXPECT_EQ(snapshot->ops[1].change, Change::set({{"title", std::string("t")}}));
}

TEST(SnapshotDecode, AcceptsEveryWayTheContentMayBeFramed) {
  // At over 150 bytes an operation, this comes to more than three megabytes of JSON.
  const std::string json = snapshot_json(20000);  // far beyond the first output buffer
  // The cut ignores JSON structure, so neither half parses alone and the frames must be joined
  // before parsing. In the two-frame case only the first records its size, so a reader that
  // stopped at that size would lose the second half.
  const std::size_t half = json.size() / 2;
  const struct {
    const char* how;
    std::string bytes;
  } cases[] = {
      {"one frame", compress(json)},
      {"without content size", compress(json, false)},
      {"two frames", compress(json.substr(0, half)) + compress(json.substr(half), false)},
  };
  for (const auto& c : cases) {
    auto snapshot = Snapshot::decode(c.bytes);
    ASSERT_TRUE(snapshot.has_value()) << c.how << ": " << snapshot.error().message();
    EXPECT_EQ(snapshot->ops.size(), 20000u) << c.how;
    EXPECT_EQ(snapshot->ops.back().seq, 20000u) << c.how;
  }
}

TEST(SnapshotDecode, InputThatIsNotCompleteZstdFailsInDecompression) {
  const std::string json = snapshot_json(50);
  const std::string whole = compress(json);
  // Without a recorded size, a short result cannot be noticed by comparing lengths; the reader has
  // to see that the frame never ended.
  const std::string unsized = compress(json, false);
  const struct {
    const char* why;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"plain JSON", json},
      {"cut in the middle", whole.substr(0, whole.size() / 2)},
      {"last byte missing", whole.substr(0, whole.size() - 1)},
      {"unsized frame cut", unsized.substr(0, unsized.size() - 3)},
      {"second frame cut", whole + whole.substr(0, 10)},
      {"header only", whole.substr(0, 6)},
  };
  for (const auto& c : cases) {
    auto snapshot = Snapshot::decode(c.bytes);
    ASSERT_FALSE(snapshot.has_value()) << c.why;
    // Plain JSON fails here too, although the same text would decode once compressed. A complete
    // first frame does not excuse a cut second one.
    EXPECT_EQ(snapshot.error().kind, SnapshotError::Kind::Compression) << c.why;
    EXPECT_TRUE(snapshot.error().message().starts_with("decompression failed: ")) << c.why;
  }
}

TEST(SnapshotDecode, WellFramedButWrongContentFailsAsJson) {
  const struct {
    const char* why;
    std::string json;
    // Paths use a zero-based index for operations: the first one is valid, so the broken one is
    // ops[1]. It lacks more than device, yet device is the field named.
    std::string_view error;
  } cases[] = {
      {"no seqs", R"({"schema":1,"author":"a","created_ms":0,"covers":{},"ops":[]})", "unreadable snapshot: seqs: "},
      {"negative cover",
       R"({"schema":1,"author":"a","created_ms":0,"covers":{"a":{"000001.jsonl":-4}},"seqs":{},"ops":[]})",
       "unreadable snapshot: covers.a.000001.jsonl: "},
      {"broken operation", R"({"schema":1,"author":"a","created_ms":0,"covers":{},"seqs":{},"ops":[)" + op_json(1) +
                               R"(,{"id":"x"}]})",
       "unreadable snapshot: ops[1].device: "},
      {"not an object", "[]", "unreadable snapshot: "},
      {"text after the object", snapshot_json(1) + "]", "unreadable snapshot: "},
  };
  for (const auto& c : cases) {
    // Compressing each text properly gets it past the first stage, so the failure can only come
    // from the content.
    auto snapshot = Snapshot::decode(compress(c.json));
    ASSERT_FALSE(snapshot.has_value()) << c.why;
    EXPECT_EQ(snapshot.error().kind, SnapshotError::Kind::Json) << c.why;
    EXPECT_TRUE(snapshot.error().message().starts_with(c.error)) << c.why << ": " << snapshot.error().message();
  }
}

}  // namespace
}  // namespace elvarin::sync
