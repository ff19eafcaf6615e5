#include "model/text.hpp"

#include <gtest/gtest.h>

namespace elvarin::model {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

TEST(Utf8, ReplacesEachMaximalIllFormedSubsequenceOnceAndFlagsIt) {
  const std::string r(kFffd);
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"000001.jsonl", "000001.jsonl"},
      {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"},
      {"caf\xE9", "caf" + r},
      {"\x80\x80", r + r},                    // stray continuations, one each
      {"\xC0\xAF", r + r},                    // overlong lead cannot start a sequence
      {"\xE0\x80\x80", r + r + r},            // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},            // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},    // above U+10FFFF
      {"\xE2\x82", r},                        // truncated at the end: one replacement
      {"\xE2\x82x", r + "x"},                 // truncated before an ASCII byte
      {"\xF0\x9F\x98" "\xC3\xA9", r + "\xC3\xA9"},
      {"\xFF", r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_invalid_utf8(c.bytes), c.text) << testing::PrintToString(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace elvarin::model
