#include "harness/registration.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/codex_config.hpp"
#include "harness/harness_table.hpp"
#include "tests/support/files.hpp"

namespace elvarin::harness {
namespace {

namespace fs = std::filesystem;
using elvarin::testing::read_text;
using elvarin::testing::TempDir;
using elvarin::testing::write_text;

const ServerLaunch kLaunch{"/opt/elvarin-mcp", "/Users/me/Tâches"};

Harness named(const fs::path& home, std::string_view name) {
  for (Harness& harness : known_harnesses(home, [](std::string_view) { return std::nullopt; })) {
    if (harness.name == name) return harness;
  }
  throw std::invalid_argument(std::string(name));
}

// What each kind would do, as the dry run says it; a plan writes nothing.
TEST(PlanRegistration, EachKindSaysWhatItWouldDo) {
  TempDir home;
  const Harness cursor = named(home.path(), "Cursor");
  const Harness codex = named(home.path(), "Codex");
  const Harness claude_code = named(home.path(), "Claude Code");
  write_text(cursor.config_path, R"({"mcpServers": {"elvarin": {"command": "/old", "args": ["--library", "/Users/me/Tâches"]}}})");

  const struct {
    const Harness& harness;
    RegistrationStep step;
    std::string action;
  } cases[] = {
      {cursor, RegistrationStep::WriteFile,
       "changerait « command » de « elvarin » dans « mcpServers » de " + cursor.config_path.string()},
      {codex, RegistrationStep::WriteFile, "ajouterait à la fin de " + codex.config_path.string()},
      {claude_code, RegistrationStep::RunCommand,
       "lancerait claude mcp add --scope user elvarin -- /opt/elvarin-mcp --library '/Users/me/Tâches'"},
  };
  for (const auto& c : cases) {
    const auto planned = plan_registration(c.harness, kLaunch);
    ASSERT_TRUE(planned.has_value()) << planned.error();
    EXPECT_EQ(planned->step, c.step) << c.harness.name;
    EXPECT_EQ(planned->action, c.action) << c.harness.name;
  }
  EXPECT_EQ(plan_registration(codex, kLaunch)->shown, codex_block(kLaunch));
  EXPECT_FALSE(fs::exists(codex.config_path));
}

TEST(CarryOut, UpToDateThenWrittenWithItsCopyNamed) {
  TempDir home;
  const Harness cursor = named(home.path(), "Cursor");
  write_text(cursor.config_path, "{}");
  EXPECT_EQ(carry_out(cursor, plan_registration(cursor, kLaunch).value()).value(),
            " (copie : " + cursor.config_path.string() + ".avant-elvarin)");
  const auto again = plan_registration(cursor, kLaunch);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->step, RegistrationStep::None);
  EXPECT_EQ(again->action, "déjà à jour (" + cursor.config_path.string() + ")");
  EXPECT_EQ(carry_out(cursor, *again).value(), " (déjà à jour)");
  EXPECT_EQ(read_text(cursor.config_path.string() + ".avant-elvarin"), "{}");
}

// A configuration that exists but cannot be read is no missing one: a fresh file must not replace it.
TEST(PlanRegistration, AConfigurationThatCannotBeReadIsLeftAlone) {
  TempDir home;
  for (const std::string_view name : {"Cursor", "Codex"}) {
    const Harness harness = named(home.path(), name);
    fs::create_directories(harness.config_path);
    const auto planned = plan_registration(harness, kLaunch);
    ASSERT_FALSE(planned.has_value()) << name;
    EXPECT_TRUE(planned.error().starts_with("lecture impossible (")) << planned.error();
    EXPECT_TRUE(planned.error().ends_with(") : je ne le modifie pas")) << planned.error();
  }
}

}  // namespace
}  // namespace elvarin::harness
