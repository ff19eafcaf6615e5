/*
 * Checks both directions of the journal format: encode_op turns an operation into one JSON line,
 * and read_ops turns bytes back into operations, a list of unreadable lines and a count of
 * consumed bytes. Operations for encoding come from sample_set, while line_with and edited build
 * raw lines, including ones the encoder would refuse or never write. The helpers encoded and
 * read_one unwrap results and record a test failure when there is none. Throughout, a complete
 * line is consumed even if it is broken, and a tail without its line feed is left unconsumed.
 */
#include "sync/journal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace elvarin::sync {
namespace {

using namespace std::string_literals;

// The 1 after the sequence number is the schema, which the encoder writes last.
Op sample_set(Fields fields) {
  return Op{"d-12", "d", 12, 1, {1700000000000, 3, "d"}, "item", "0190a0b0-0000-7000-8000-000000000001",
            Change::set(std::move(fields))};
}

// A refusal is recorded as a failure and gives an empty string, so the calling test goes on to its
// other checks.
std::string encoded(const Op& op) {
  auto line = encode_op(op);
  EXPECT_TRUE(line.has_value()) << (line ? "" : line.error().message);
  return line ? *line : std::string();
}

// A valid line with `change` and `extra` (appended members) spliced in.
std::string line_with(std::string_view change, std::string_view extra = "") {
  // Neither argument is checked, so callers can splice in malformed JSON. A non-empty `extra` has
  // to begin with its own comma, and the final line feed is needed for read_ops to take the line
  // at all.
  return R"({"id":"d-1","device":"d","seq":1,"hlc":{"wall_ms":10,"counter":0,"device":"d"},"entity":"item",)"
         R"("entity_id":"x","change":)" +
         std::string(change) + R"(,"schema":1)" + std::string(extra) + "}\n";
}

// A valid Delete line with the first occurrence of `from` replaced by `to`.
std::string edited(std::string_view from, std::string_view to) {
  std::string line = line_with(R"({"kind":"delete"})");
  const auto at = line.find(from);
  // Without this check, a pattern that no longer matches would hand the test an unchanged, valid
  // line.
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? line : line.replace(at, from.size(), to);
}

Op read_one(std::string_view bytes) {
  auto read = read_ops(bytes);
  EXPECT_TRUE(read.unreadable.empty()) << (read.unreadable.empty() ? "" : read.unreadable[0].message());
  // Calling front() on an empty vector is undefined, so any count but one returns a default
  // operation after recording the failure.
  if (read.ops.size() != 1) {
    ADD_FAILURE() << "expected one operation from " << bytes;
    return {};
  }
  return read.ops.front();
}

TEST(EncodeOp, WritesKeysInFixedOrderWithOneFinalLineFeed) {
  // The fields are given out of name order, and the line feed inside the title must come out
  // escaped, leaving the final one as the only raw line feed.
  const Op op = sample_set({{"title", "Plan\nit"s},
                            {"binned", false},
                            {"closed_at", nullptr},
                            {"created_at", std::int64_t{-5}},
                            {"extra", RawJson{"[1,2.5]"}}});
  EXPECT_EQ(encoded(op),
            R"({"id":"d-12","device":"d","seq":12,"hlc":{"wall_ms":1700000000000,"counter":3,"device":"d"},)"
            R"("entity":"item","entity_id":"0190a0b0-0000-7000-8000-000000000001","change":{"kind":"set","fields":)"
            R"({"binned":false,"closed_at":null,"created_at":-5,"extra":[1,2.5],"title":"Plan\nit"}},"schema":1})"
            "\n");
}

TEST(EncodeOp, DeleteCarriesOnlyItsKind) {
  Op op = sample_set({});
  op.change = Change::del();
  // The brace straight after the kind shows that no "fields" member is written, not even an empty
  // one.
  EXPECT_NE(encoded(op).find(R"("change":{"kind":"delete"},"schema":1})"), std::string::npos);
}

TEST(EncodeOp, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x01\x1f"s, R"("\u0001\u001f")"},
      {"\0"s, R"("\u0000")"},
      {"/\x7f", "\"/\x7f\""},
      {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", "\"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    const std::string line = encoded(sample_set({{"t", c.text}}));
    EXPECT_NE(line.find(R"("fields":{"t":)" + c.json + "}"), std::string::npos) << line;
    // The first line feed is the last byte, so none from the text got through raw; a raw one would
    // split the operation over two lines.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(std::get<std::string>(read_one(line).change.fields.at("t")), c.text);
  }
}

TEST(EncodeOp, RefusesTextThatWouldMakeTheLineUnreadable) {
  const std::string bad = "caf\xE9";  // Latin-1, not UTF-8
  Op bad_id = sample_set({});
  bad_id.id = bad;
  Op bad_entity_id = sample_set({});
  bad_entity_id.entity_id = bad;
  Op bad_hlc_device = sample_set({});
  bad_hlc_device.hlc.device = bad;
  // Text is checked wherever it can enter the line: ids, the clock's device, field names, string
  // values and raw JSON. The last case is valid JSON, but its line feed would cut the line in two.
  const Op cases[] = {
      bad_id,
      bad_entity_id,
      bad_hlc_device,
      sample_set({{bad, "ok"s}}),
      sample_set({{"title", bad}}),
      sample_set({{"tags", RawJson{"[\"" + bad + "\"]"}}}),
      sample_set({{"tags", RawJson{"[1,\n2]"}}}),
  };
  for (const auto& op : cases) EXPECT_FALSE(encode_op(op).has_value()) << op.id << " " << op.entity_id;
}

TEST(ReadOps, ConsumesCompleteLinesOnly) {
  const std::string line = encoded(sample_set({{"title", "a"s}}));
  // Blank lines count as consumed but give no operation: " \t\r\f\n" adds its 5 bytes. Trailing
  // blanks without a line feed stay unconsumed, as a cut-off operation does, since more bytes may
  // still follow.
  const struct {
    std::string bytes;
    std::size_t ops;
    std::uint64_t consumed;
  } cases[] = {
      {"", 0, 0},
      {line + line + line.substr(0, 20), 2, 2 * line.size()},
      {line.substr(0, line.size() - 1), 0, 0},  // a complete object without its line feed
      {line + "\n" + line, 2, 2 * line.size() + 1},
      {line + " \t\r\f\n" + line, 2, 2 * line.size() + 5},
      {"\n\n", 0, 2},
      {line + "   ", 1, line.size()},
  };
  for (const auto& c : cases) {
    auto read = read_ops(c.bytes);
    EXPECT_TRUE(read.unreadable.empty()) << c.bytes;
    EXPECT_EQ(read.ops.size(), c.ops) << c.bytes;
    EXPECT_EQ(read.consumed, c.consumed) << c.bytes;
  }
}

// Lines are parsed where they lie, the bytes after them as the parser's read-ahead: the last lines of
// a range, with too few bytes after them, must not make it read past the range (the sanitizer build
// sees the end of the exact-size block below), and must read as the others do.
TEST(ReadOps, ReadsNothingPastTheEndOfItsRange) {
  const std::string line = encoded(sample_set({{"title", "a"s}}));
  const std::string cases[] = {
      line,
      line + line + "\n\n",
      line + "{}\n",
      line + line.substr(0, 30),
      line + "7\n",
      std::string(200, ' ') + "\n" + line,
  };
  for (const std::string& bytes : cases) {
    // A std::string keeps a null after its last byte, which would hide a read one past the end;
    // this block ends exactly with the data.
    const auto block = std::make_unique<char[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), block.get());
    auto read = read_ops({block.get(), bytes.size()});
    // The added spaces follow the last line feed, so they give the last line room without changing
    // what is consumed.
    auto expected = read_ops(bytes + std::string(64, ' '));
    EXPECT_EQ(read.ops, expected.ops) << bytes;
    EXPECT_EQ(read.consumed, expected.consumed) << bytes;
    // The loop indexes both lists by the size of the first, so the sizes must match before it
    // runs.
    ASSERT_EQ(read.unreadable.size(), expected.unreadable.size()) << bytes;
    for (std::size_t i = 0; i < read.unreadable.size(); ++i) {
      EXPECT_EQ(read.unreadable[i].message(), expected.unreadable[i].message()) << bytes;
    }
  }
}

TEST(ReadOps, LineEndingInCarriageReturnReadsAsWithout) {
  const std::string line = encoded(sample_set({{"title", "a"s}}));
  // The carriage return is an extra byte before the line feed: it must not change the operation
  // but has to count as consumed.
  const std::string crlf = line.substr(0, line.size() - 1) + "\r\n";
  EXPECT_EQ(read_one(crlf), read_one(line));
  EXPECT_EQ(read_ops(crlf).consumed, crlf.size());
}

// The lines before and after a broken one are read; the broken one is consumed and named by its offset.
TEST(ReadOps, ABrokenLineIsSkippedAtItsOffsetAndTheLinesAroundItRead) {
  const std::string line = encoded(sample_set({}));
  // The blank line makes the first offset 2 * size + 1. The last 9 bytes are an unfinished line,
  // neither consumed nor reported.
  const std::string bytes = line + "\n" + line + "{\"id\":\n" + line + "nonsense\n" + line.substr(0, 9);
  auto read = read_ops(bytes);
  EXPECT_EQ(read.ops.size(), 3u);
  EXPECT_EQ(read.consumed, bytes.size() - 9);
  ASSERT_EQ(read.unreadable.size(), 2u);
  const std::uint64_t first = 2 * line.size() + 1;
  EXPECT_EQ(read.unreadable[0].offset, first);
  EXPECT_EQ(read.unreadable[0].message(),
            "invalid line at byte " + std::to_string(first) + ": " + read.unreadable[0].source);
  // The first broken line takes 7 bytes with its line feed, and one valid line lies between the
  // two.
  EXPECT_EQ(read.unreadable[1].offset, first + 7 + line.size());
}

TEST(ReadOps, RefusesLinesThatAreNotOneValidOperation) {
  const std::string valid_change = R"({"kind":"set","fields":{}})";
  // Each entry departs from a valid line in one respect. Numbers must be written as integers, so
  // 1.0 is refused, and 4294967296 is the first value that does not fit in 32 bits. Members the
  // reader does not know are ignored when well formed, but a malformed one still spoils the whole
  // line.
  const struct {
    const char* why;
    std::string line;
  } cases[] = {
      {"negative seq", edited(R"("seq":1)", R"("seq":-1)")},
      {"fractional seq", edited(R"("seq":1)", R"("seq":1.0)")},
      {"seq as text", edited(R"("seq":1)", R"("seq":"1")")},
      {"counter above 32 bits", edited(R"("counter":0)", R"("counter":4294967296)")},
      {"hlc without device", edited(R"(,"device":"d"})", "}")},
      {"no seq", edited(R"("seq":1,)", "")},
      {"numeric entity", edited(R"("entity":"item")", R"("entity":5)")},
      {"schema above 32 bits", edited(R"("schema":1)", R"("schema":4294967296)")},
      {"text after the object", edited("}\n", "} x\n")},
      {"second object", edited("}\n", "}{}\n")},
      {"unknown kind", line_with(R"({"kind":"upsert","fields":{}})")},
      {"set without fields", line_with(R"({"kind":"set"})")},
      {"set with array fields", line_with(R"({"kind":"set","fields":[]})")},
      {"change without kind", line_with(R"({"fields":{}})")},
      {"malformed unknown member", line_with(valid_change, R"(,"later":[1 2])")},
      {"malformed number in unknown member", line_with(valid_change, R"(,"later":01)")},
      {"malformed literal in a field", line_with(R"({"kind":"set","fields":{"a":[tru]}})")},
      {"lone surrogate", line_with(R"({"kind":"set","fields":{"a":"\ud800"}})")},
      {"invalid UTF-8", line_with("{\"kind\":\"set\",\"fields\":{\"a\":\"\xE9\"}}")},
      {"raw control character", line_with("{\"kind\":\"set\",\"fields\":{\"a\":\"\x01\"}}")},
      {"array root", "[]\n"},
  };
  for (const auto& c : cases) {
    auto read = read_ops(c.line);
    EXPECT_TRUE(read.ops.empty()) << c.why;
    // Consuming the broken line in full lets a reader that continues from this count move past it.
    EXPECT_EQ(read.consumed, c.line.size()) << c.why;
    ASSERT_EQ(read.unreadable.size(), 1u) << c.why;
    EXPECT_EQ(read.unreadable[0].offset, 0u) << c.why;
  }
}

TEST(ReadOps, ReportsSimdjsonsDescriptionAndWhereTheFaultIs) {
  auto utf8 = read_ops(line_with("{\"kind\":\"set\",\"fields\":{\"a\":\"\xE9\"}}"));
  ASSERT_EQ(utf8.unreadable.size(), 1u);
  EXPECT_EQ(utf8.unreadable[0].source, "The input is not valid UTF-8");
  auto counter = read_ops(edited(R"("counter":0)", R"("counter":true)"));
  ASSERT_EQ(counter.unreadable.size(), 1u);
  // Only the path to the member is pinned down here; the parser's wording after it may vary.
  EXPECT_TRUE(counter.unreadable[0].source.starts_with("hlc.counter: ")) << counter.unreadable[0].source;
}

TEST(ReadOps, AcceptsWhatOtherWritersMayProduce) {
  // Here "fields" comes before "kind", so the reader cannot count on knowing the kind when it
  // meets the fields. The counter is the greatest 32-bit value, and the unknown "new_key" is
  // passed over.
  const Op reordered = read_one(
      R"({"schema":1,"change":{"fields":{"b":1},"kind":"set"},"entity_id":"x","entity":"item",)"
      R"("hlc":{"device":"d","counter":4294967295,"wall_ms":10},"seq":1,"device":"d","id":"d-1","new_key":{"a":[]}})"
      "\n");
  EXPECT_EQ(reordered.hlc, (Hlc{10, 4294967295u, "d"}));
  EXPECT_EQ(reordered.change, Change::set({{"b", std::int64_t{1}}}));

  const Op del = read_one(line_with(R"({"kind":"delete","fields":{"title":"x"},"why":"cleanup"})"));
  EXPECT_EQ(del.change, Change::del());
  // In a set, fields that are not an object make the line unreadable; a delete drops them whatever
  // their type.
  const Op del_odd_fields = read_one(line_with(R"({"fields":5,"kind":"delete"})"));
  EXPECT_EQ(del_odd_fields.change, Change::del());

  // The last value wins for a repeated name in a line, unlike a Fields initializer list, where the
  // first one does.
  const Op repeated = read_one(line_with(R"({"kind":"set","fields":{"a":1,"a":2}})"));
  EXPECT_EQ(repeated.change, Change::set({{"a", std::int64_t{2}}}));

  const std::string escaped = line_with(R"({"kind":"set","fields":{"t\u00eftle":"x"}})");
  // Replaces the first 5 bytes, {"id", with the same key spelled using an escape, so keys must be
  // compared after unescaping, both at the top level and among the fields.
  const Op escaped_keys = read_one(R"({"\u0069d")" + escaped.substr(5));
  EXPECT_EQ(escaped_keys.id, "d-1");
  EXPECT_TRUE(escaped_keys.change.fields.contains("t\xC3\xAFtle"));
}

TEST(ReadOps, DecodesScalarsAndKeepsOtherValuesAsMinifiedText) {
  // An integer that fits in 64 signed bits becomes a number; 9223372036854775808 is one too large
  // and stays text, so no digit is lost. Fractions and exponents stay text as well, which keeps
  // the final zero of 1.50 and a value such as 1E400 that a double cannot hold. Minifying removes
  // blanks between tokens but leaves strings and their escapes as written.
  const struct {
    std::string json;
    Value value;
  } cases[] = {
      {R"("x\"y")", "x\"y"s},
      {"42", std::int64_t{42}},
      {"-0", std::int64_t{0}},
      {"-9223372036854775808", std::int64_t{INT64_MIN}},
      {"9223372036854775808", RawJson{"9223372036854775808"}},
      {"123456789012345678901234567890", RawJson{"123456789012345678901234567890"}},
      {"1.50", RawJson{"1.50"}},
      {"1E400", RawJson{"1E400"}},
      {"true", true},
      {"false", false},
      {"null", nullptr},
      {R"([ 1 , "a b" , [ ] ])", RawJson{R"([1,"a b",[]])"}},
      {R"({ "k\u00e9" : { "n" : null } })", RawJson{R"({"k\u00e9":{"n":null}})"}},
  };
  for (const auto& c : cases) {
    const Op op = read_one(line_with(R"({"kind":"set","fields":{"v":)" + c.json + "}}"));
    ASSERT_TRUE(op.change.fields.contains("v")) << c.json;
    EXPECT_EQ(op.change.fields.at("v"), c.value) << c.json;
    // Encoding the value and reading it again must give the same operation, so text kept raw does
    // not change on a rewrite.
    EXPECT_EQ(read_one(encoded(op)), op) << c.json;
  }
}

TEST(ReadOps, RefusesNestingBeyondTheLimitWithoutCrashing) {
  // Nesting this deep could exhaust the stack of a reader that recurses per level. It is tried in
  // a field value, which is kept, and in an unknown member, which is only skipped.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(read_ops(line_with(R"({"kind":"set","fields":{"v":)" + deep + "}}")).unreadable.size(), 1u);
  EXPECT_EQ(read_ops(line_with(R"({"kind":"delete"})", R"(,"later":)" + deep)).unreadable.size(), 1u);
}

TEST(ReadOps, RoundTripsThroughTheCanonicalEncoding) {
  const Op empty_set = sample_set({});
  EXPECT_EQ(read_one(encoded(empty_set)), empty_set);
  const std::string reordered =
      R"({"change":{"fields":{},"kind":"set"},"schema":1,"entity_id":"0190a0b0-0000-7000-8000-000000000001",)"
      R"("entity":"item","hlc":{"counter":3,"device":"d","wall_ms":1700000000000},"seq":12,"device":"d","id":"d-12"})"
      "\n";
  // Lines with their keys in different orders encode to the same bytes once read, so the output
  // depends on the operation and not on how its source line was laid out.
  EXPECT_EQ(encoded(read_one(reordered)), encoded(empty_set));
}

}  // namespace
}  // namespace elvarin::sync
