#include "platform/temporary_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/environment.hpp"
#include "tests/support/files.hpp"

namespace elvarin::platform {
namespace {

namespace fs = std::filesystem;
using elvarin::testing::TempDir;

TEST(TemporaryName, IsHiddenAndNamesItsTargetAndWriter) {
  const std::string name = temporary_name("projection-ab12.cache");
  EXPECT_TRUE(name.starts_with(".projection-ab12.cache.tmp-" + std::to_string(process_id()) + "-")) << name;
  const auto parsed = parse_temporary_name(name);
  ASSERT_TRUE(parsed.has_value()) << name;
  EXPECT_EQ(parsed->target, "projection-ab12.cache");
  EXPECT_EQ(parsed->pid, process_id());
  EXPECT_NE(temporary_name("x"), temporary_name("x")) << "the random part changes every time";
}

TEST(TemporaryName, OnlyItsOwnShapeParses) {
  const struct {
    std::string_view name;
    std::optional<std::string_view> target;
  } cases[] = {
      {".a.json.tmp-42-0123456789abcdef", "a.json"},
      {".a.tmp-1.tmp-42-0123456789abcdef", "a.tmp-1"},
      {"a.json.tmp-42-0123456789abcdef", std::nullopt},   // not hidden
      {".tmp-42-0123456789abcdef", std::nullopt},         // no target
      {".a.json.tmp-42-0123456789abcde", std::nullopt},   // random part too short
      {".a.json.tmp-42-0123456789ABCDEF", std::nullopt},  // not our digits
      {".a.json.tmp-0-0123456789abcdef", std::nullopt},
      {".a.json.tmp--42-0123456789abcdef", std::nullopt},
      {".a.json.tmp-4x2-0123456789abcdef", std::nullopt},
      {".a.json.tmp-42", std::nullopt},  // the shape of an older writer: no random part
      {".a.json.tmp-99999999999999999999-0123456789abcdef", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_temporary_name(c.name);
    EXPECT_EQ(parsed.has_value(), c.target.has_value()) << c.name;
    if (parsed && c.target) {
      EXPECT_EQ(parsed->target, *c.target) << c.name;
    }
  }
}

TEST(CreateTemporary, MakesANewFileBesideNothingElse) {
  const TempDir dir;
  const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
  auto created = create_temporary(folder.get(), "record.json", 0600);
  ASSERT_TRUE(created.has_value());
  EXPECT_TRUE(created->fd.valid());
  EXPECT_EQ(elvarin::testing::names_in(dir.path()), std::vector<std::string>{created->name});
  EXPECT_EQ(parse_temporary_name(created->name)->target, "record.json");
}

}  // namespace
}  // namespace elvarin::platform
