// Device records: written byte for byte as every device expects them, read leniently.
#include <array>

#include "sync/json_reader.hpp"
#include "sync/json_writer.hpp"
#include "sync/library.hpp"

namespace elvarin::sync {
namespace {

namespace od = json::od;
using json::Read;

// Writes one member of "segments", its name indented by four spaces and its fields by six. It ends
// at the closing brace without comma or line break; the caller puts the separator in front of each
// entry.
void append_seal(std::string& out, const std::string& name, const SegmentSeal& seal) {
  out += "    ";
  json::append_string(out, name);
  out += ": {\n      \"bytes\": ";
  json::append_integer(out, seal.bytes);
  out += ",\n      \"sha256\": ";
  json::append_string(out, seal.sha256);
  out += ",\n      \"archived\": ";
  out += seal.archived ? "true" : "false";
  out += "\n    }";
}

// "bytes" and "sha256" must be present, while a missing "archived" leaves the value SegmentSeal
// starts with.
Read<SegmentSeal> read_seal(od::value value) {
  SegmentSeal seal;
  json::RequiredKeys keys(std::array<std::string_view, 2>{"bytes", "sha256"});
  auto read = json::for_each_member(value, [&](std::string_view key, od::value member) -> Read<void> {
    keys.mark(key);
    if (key == "bytes") return json::assign_unsigned(member, seal.bytes);
    if (key == "sha256") return json::assign_text(member, seal.sha256);
    if (key == "archived") return json::assign(json::read_bool(member), seal.archived);
    // Unknown members are passed over, so a record with additional keys can still be read.
    return json::skip_value(member);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (auto complete = keys.check(); !complete) return std::unexpected(std::move(complete.error()));
  return seal;
}

Read<std::map<std::string, SegmentSeal>> read_seals(od::value value) {
  std::map<std::string, SegmentSeal> seals;
  auto read = json::for_each_member(value, [&](std::string_view name, od::value member) -> Read<void> {
    auto seal = read_seal(member);
    // One unreadable seal fails the whole map, and through read_info the whole record, instead of
    // leaving that segment out.
    if (!seal) return std::unexpected(std::move(seal.error()));
    // When a name appears twice, the later seal replaces the earlier one.
    seals.insert_or_assign(std::string(name), std::move(*seal));
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return seals;
}

// Just "device" is required: {"device": "a"} is a complete record, and the other fields keep the
// values DeviceInfo starts with.
Read<DeviceInfo> read_info(od::value value) {
  DeviceInfo info;
  json::RequiredKeys keys(std::array<std::string_view, 1>{"device"});
  auto read = json::for_each_member(value, [&](std::string_view key, od::value member) -> Read<void> {
    keys.mark(key);
    if (key == "device") return json::assign_text(member, info.device);
    if (key == "format") return json::assign_unsigned(member, info.format);
    if (key == "last_active_ms") return json::assign_unsigned(member, info.last_active_ms);
    if (key == "segments") return json::assign(read_seals(member), info.segments);
    return json::skip_value(member);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (auto complete = keys.check(); !complete) return std::unexpected(std::move(complete.error()));
  return info;
}

}  // namespace

std::string write_device_info(const DeviceInfo& info) {
  std::string out = "{\n  \"device\": ";
  json::append_string(out, info.device);
  out += ",\n  \"format\": ";
  // The braces accept a conversion to 64 bits only if it cannot lose a value; a signed or wider
  // type would not compile.
  json::append_integer(out, std::uint64_t{info.format});
  out += ",\n  \"last_active_ms\": ";
  json::append_integer(out, info.last_active_ms);
  out += ",\n  \"segments\": {";
  bool first = true;
  for (const auto& [name, seal] : info.segments) {
    out += first ? "\n" : ",\n";
    first = false;
    append_seal(out, name, seal);
  }
  // Without segments the object closes at once as "segments": {}; otherwise its brace goes on a
  // line of its own. The text ends at the last brace, without a line break.
  if (!info.segments.empty()) out += "\n  ";
  out += "}\n}";
  return out;
}

std::expected<DeviceInfo, std::string> read_device_info(std::string_view text) {
  // simdjson may read some bytes past the end of its input, so the text is copied into a buffer
  // with that padding. Buffer and parser must both live until read_document returns, because
  // on-demand values are read from them while read_info runs.
  const simdjson::padded_string padded(text.data(), text.size());
  od::parser parser;
  auto info = json::read_document(parser, padded, read_info);
  if (!info) return std::unexpected(info.error().text());
  return std::move(*info);
}

}  // namespace elvarin::sync
