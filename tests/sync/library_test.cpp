#include "sync/library.hpp"

#include <gtest/gtest.h>

namespace elvarin::sync {
namespace {

TEST(SegmentName, PadsToSixDigitsUpToTheLastNumber) {
  const struct {
    std::uint32_t number;
    std::optional<std::string> name;
  } cases[] = {
      {0, "000000.jsonl"},       {1, "000001.jsonl"},   {42, "000042.jsonl"},
      {999999, "999999.jsonl"},  {1000000, std::nullopt}, {4294967295u, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(segment_name(c.number), c.name) << c.number;
}

TEST(SegmentNumber, AcceptsExactlySixDigitsAndTheSuffix) {
  const struct {
    std::string_view name;
    std::optional<std::uint32_t> number;
  } cases[] = {
      {"000001.jsonl", 1},
      {"000042.jsonl", 42},
      {"999999.jsonl", 999999},
      {"000000.jsonl", 0},
      {"00001.jsonl", std::nullopt},
      {"0000001.jsonl", std::nullopt},
      {"1000000.jsonl", std::nullopt},
      {"00000a.jsonl", std::nullopt},
      {"-00001.jsonl", std::nullopt},
      {"+00001.jsonl", std::nullopt},
      {".000001.jsonl.icloud", std::nullopt},
      {"000001.json", std::nullopt},
      {"000001.jsonX", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(segment_number(c.name), c.number) << c.name;
}

// What readers take each name of a folder for. "._" and "~$" files sit next to ours on desktops and
// sync services, named like ours plus a prefix, and are never library files.
TEST(LibraryLayout, TellsLibraryFilesFromTheirNeighbours) {
  const struct {
    std::string_view name;
    bool segment, snapshot, placeholder;
    std::optional<std::string_view> record;
  } cases[] = {
      {"000001.jsonl", true, false, false, std::nullopt},
      {"0000001.jsonl", true, false, false, std::nullopt},  // another writer past 999999
      {"._000002.jsonl", false, false, false, std::nullopt},
      {"~$000002.jsonl", false, false, false, std::nullopt},
      {"0001.json.zst", false, true, false, std::nullopt},
      {".json.zst", false, true, false, std::nullopt},
      {"._0001.json.zst", false, false, false, std::nullopt},
      {"~$0001.json.zst", false, false, false, std::nullopt},
      {"a.json.zst.tmp", false, false, false, std::nullopt},
      {".000003.jsonl.icloud", false, false, true, std::nullopt},
      {"._.000003.jsonl.icloud", false, false, false, std::nullopt},
      {"phone.json", false, false, false, "phone"},
      {"._phone.json", false, false, false, std::nullopt},
      {".phone.json.tmp-4711", false, false, false, std::nullopt},
      {".phone.json.tmp-4711-0123456789abcdef", false, false, false, std::nullopt},
      {".000001.jsonl.tmp-4711-0123456789abcdef", false, false, false, std::nullopt},
      {"a.b.json", false, false, false, std::nullopt},
      {".json", false, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_segment_file(c.name), c.segment) << c.name;
    EXPECT_EQ(is_snapshot_name(c.name), c.snapshot) << c.name;
    EXPECT_EQ(is_placeholder(c.name), c.placeholder) << c.name;
    EXPECT_EQ(record_device(c.name), c.record) << c.name;
  }
}

TEST(LibraryLayout, PathsOfRecordsAndJournals) {
  EXPECT_EQ(record_path("phone"), "devices/phone.json");
  EXPECT_EQ(journal_folder("phone"), "log/phone");
  EXPECT_EQ(journal_path("phone", kFirstSegment), "log/phone/000001.jsonl");
  EXPECT_EQ(segment_name(1), std::string(kFirstSegment));
}

TEST(Sha256Hex, GivesLowerCaseDigestInByteOrder) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(std::string_view("\0\n", 2)), sha256_hex(std::string("\0\n", 2)));
}

TEST(WriteDeviceInfo, IndentsWithTwoSpacesInFixedKeyOrder) {
  DeviceInfo info{"mac-1", 1, 1700000000000, {}};
  EXPECT_EQ(write_device_info(info),
            "{\n"
            "  \"device\": \"mac-1\",\n"
            "  \"format\": 1,\n"
            "  \"last_active_ms\": 1700000000000,\n"
            "  \"segments\": {}\n"
            "}");
  info.segments = {{"000002.jsonl", {0, true, std::string(64, 'b')}},
                   {"000001.jsonl", {120, false, std::string(64, 'a')}}};
  EXPECT_EQ(write_device_info(info),
            "{\n"
            "  \"device\": \"mac-1\",\n"
            "  \"format\": 1,\n"
            "  \"last_active_ms\": 1700000000000,\n"
            "  \"segments\": {\n"
            "    \"000001.jsonl\": {\n"
            "      \"bytes\": 120,\n"
            "      \"sha256\": \"" + std::string(64, 'a') + "\",\n"
            "      \"archived\": false\n"
            "    },\n"
            "    \"000002.jsonl\": {\n"
            "      \"bytes\": 0,\n"
            "      \"sha256\": \"" + std::string(64, 'b') + "\",\n"
            "      \"archived\": true\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST(ReadDeviceInfo, FillsDefaultsAndReadsBackWhatItWrites) {
  auto bare = read_device_info(R"({"device":"a"})");
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_EQ(*bare, (DeviceInfo{"a", 1, 0, {}}));

  auto lenient = read_device_info(
      R"({"segments":{"000001.jsonl":{"sha256":"ab","bytes":7,"note":[1]}},"future":{"x":null},)"
      R"("last_active_ms":5,"format":2,"device":"q\"uote"})");
  ASSERT_TRUE(lenient.has_value()) << lenient.error();
  const DeviceInfo expected{"q\"uote", 2, 5, {{"000001.jsonl", {7, false, "ab"}}}};
  EXPECT_EQ(*lenient, expected);
  const std::string written = write_device_info(*lenient);
  EXPECT_NE(written.find("\"archived\": false"), std::string::npos);
  EXPECT_EQ(read_device_info(written), expected);
}

TEST(ReadDeviceInfo, RefusesRecordsItCannotTrust) {
  const struct {
    const char* why;
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"empty", "", ""},
      {"not JSON", "device: a", ""},
      {"no device", R"({"format":1})", "device: "},
      {"numeric device", R"({"device":7})", "device: "},
      {"negative activity", R"({"device":"a","last_active_ms":-1})", "last_active_ms: "},
      {"format above 32 bits", R"({"device":"a","format":4294967296})", "format: "},
      {"seal without bytes", R"({"device":"a","segments":{"000001.jsonl":{"sha256":"x"}}})",
       "segments.000001.jsonl.bytes: "},
      {"seal without digest", R"({"device":"a","segments":{"000001.jsonl":{"bytes":1}}})",
       "segments.000001.jsonl.sha256: "},
      {"textual archived", R"({"device":"a","segments":{"000001.jsonl":{"bytes":1,"sha256":"x","archived":"no"}}})",
       "segments.000001.jsonl.archived: "},
      {"segments as a list", R"({"device":"a","segments":[]})", "segments: "},
      {"trailing content", R"({"device":"a"} {})", ""},
  };
  for (const auto& c : cases) {
    auto info = read_device_info(c.text);
    ASSERT_FALSE(info.has_value()) << c.why;
    EXPECT_TRUE(info.error().starts_with(c.error)) << c.why << ": " << info.error();
  }
}

}  // namespace
}  // namespace elvarin::sync
