#include <gtest/gtest.h>

#include "engine/engine.hpp"

namespace elvarin::engine {
namespace {

struct MessageCase {
  EngineError error;
  std::string message;
};

TEST(EngineErrorMessage, EachVariantReadsAsOneLineOfItsOwn) {
  const MessageCase cases[] = {
      {{JsonFailure{"invalid UTF-8 in title"}}, "serialization: invalid UTF-8 in title"},
      {{NotFound{"item 0190a2b4-0000-7000-8000-000000000001"}}, "not found: item 0190a2b4-0000-7000-8000-000000000001"},
      {{InvalidDevice{"my mac"}}, "invalid device name: \"my mac\""},
      {{InvalidDevice{"a\"b\\c\n\t\x01"}}, "invalid device name: \"a\\\"b\\\\c\\n\\t\\u{1}\""},
      {{InvalidDevice{""}}, "invalid device name: \"\""},
      {{DeviceCloned{"mcp-2"}}, "device \u201cmcp-2\u201d is cloned: another copy writes to its journal"},
      {{ReadOnly{}}, "the library is open read-only"},
      {{NewerFormat{2, 1}}, "operation in format 2, newer than the supported format 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

TEST(EngineErrorMessage, WrappedErrorsKeepTheirOwnText) {
  sync::StorageError storage{sync::StorageError::Kind::Io, "log/mcp/000001.jsonl : disk full"};
  store::StoreError store{store::StoreError::Kind::Corrupt, "bad row", 0, 0};
  model::RankError rank{model::RankError::Kind::Order, ""};
  EXPECT_EQ(EngineError{storage}.message(), storage.message());
  EXPECT_EQ(EngineError{store}.message(), store.message());
  EXPECT_EQ(EngineError{rank}.message(), rank.message());
}

}  // namespace
}  // namespace elvarin::engine
