/*
 * Checks how a host name is found, cleaned and made into a device name. host_name tries
 * environment variables in order, then the hostname command, and gives cleaned text or an empty
 * string; device_name puts mcp in front and adds the slot number from two upwards.
 */
#include "mcp/device_names.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/scoped_env.hpp"

namespace elvarin::mcp {
namespace {

namespace fs = std::filesystem;

using elvarin::testing::ScopedEnv;
using elvarin::testing::TempDir;
using elvarin::testing::write_text;

TEST(CleanHostName, KeepsOnlyWhatADeviceNameAllows) {
  // The name is cut at the first dot. A disallowed character gives one dash however many bytes it
  // takes, and dashes at the ends are dropped. That happens before the cut to 32, or a dash and 40
  // letters would leave 31.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My Mac.local", "My-Mac"},
      {"  MacBook-Pro \n", "MacBook-Pro"},
      {"host.example.com", "host"},
      {"Build_Box", "Build_Box"},
      {"--edge--", "edge"},
      {"mac--pro", "mac--pro"},
      {"Élodie’s Mac", "lodie-s-Mac"},
      {"Mac\u00a0Book", "Mac-Book"},
      {"\u00a0 Studio \u3000", "Studio"},
      {"@@@", ""},
      {".local", ""},
      {"", ""},
      {std::string(40, 'a'), std::string(32, 'a')},
      {"-" + std::string(40, 'b'), std::string(32, 'b')},
  };
  for (const auto& [raw, cleaned] : cases) {
    EXPECT_EQ(clean_host_name(raw), cleaned) << raw;
  }
}

TEST(DeviceName, SlotOneIsThePrefixAlone) {
  EXPECT_EQ(device_name("MacBook-Pro", 1), "mcp-MacBook-Pro");
  EXPECT_EQ(device_name("MacBook-Pro", 3), "mcp-MacBook-Pro-3");
  EXPECT_EQ(device_name("", 1), "mcp");
  EXPECT_EQ(device_name("", 2), "mcp-2");
}

TEST(HostName, FirstUsableVariableWins) {
  ScopedEnv env;
  env.set("HOSTNAME", "My Mac.local");
  env.set("COMPUTERNAME", "Other");
  EXPECT_EQ(host_name(), "My-Mac");

  env.set("HOSTNAME", " \t ");
  EXPECT_EQ(host_name(), "Other");

  // A value that is not UTF-8 is skipped whole, not cleaned to Bad.
  env.set("COMPUTERNAME", "Bad\xff");
  env.set("HOST", "Desk");
  EXPECT_EQ(host_name(), "Desk");
}

TEST(HostName, FallsBackToTheHostnameCommand) {
  TempDir bin;
  ScopedEnv env;
  for (const char* name : {"HOSTNAME", "COMPUTERNAME", "HOST"}) env.set(name, std::nullopt);
  // PATH names only this empty folder, so the machine's own hostname command cannot answer.
  env.set("PATH", bin.path().string());
  EXPECT_EQ(host_name(), "") << "no hostname command on PATH";

  const fs::path script = bin.path() / "hostname";
  // The script exits with 3, yet its output is still used.
  write_text(script, "#!/bin/sh\necho 'Fake Host.lan'\nexit 3\n");
  fs::permissions(script, fs::perms::owner_all);
  EXPECT_EQ(host_name(), "Fake-Host");
}

}  // namespace
}  // namespace elvarin::mcp
