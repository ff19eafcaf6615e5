#include "tests/support/library_writer.hpp"

#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace elvarin::testing {
namespace {

// Test code: a library that cannot be written makes the test meaningless, so every failure throws and
// the test framework reports the message.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("library writer: " + what); }

constexpr int kSnapshotCompressionLevel = 3;

void ensure_parent(const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) fail("cannot create " + file.parent_path().string() + ": " + error.message());
}

void write_bytes(const std::filesystem::path& file, std::string_view bytes, std::ios::openmode mode) {
  ensure_parent(file);
  std::ofstream out(file, std::ios::binary | mode);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) fail("cannot write " + file.string());
}

std::string json_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

std::string encode_line(const sync::Op& op) {
  auto line = sync::encode_op(op);
  if (!line) fail("cannot encode operation " + op.id + ": " + line.error().message);
  return std::move(*line);
}

}  // namespace

sync::Op make_set(std::string_view device, std::uint64_t seq, std::uint64_t wall_ms, std::uint32_t counter,
                  std::string_view entity, std::string_view entity_id, sync::Fields fields) {
  return sync::Op{
      .id = std::string(device) + "-" + std::to_string(seq),
      .device = std::string(device),
      .seq = seq,
      .hlc = sync::Hlc{wall_ms, counter, std::string(device)},
      .entity = std::string(entity),
      .entity_id = std::string(entity_id),
      .change = sync::Change::set(std::move(fields)),
  };
}

sync::Op make_delete(std::string_view device, std::uint64_t seq, std::uint64_t wall_ms, std::uint32_t counter,
                     std::string_view entity, std::string_view entity_id) {
  sync::Op op = make_set(device, seq, wall_ms, counter, entity, entity_id, {});
  op.change = sync::Change::del();
  return op;
}

std::string segment_path(std::string_view device, std::uint32_t number) {
  auto name = sync::segment_name(number);
  if (!name) fail("no segment name for number " + std::to_string(number));
  return sync::journal_path(device, *name);
}

std::string icloud_placeholder(std::string_view relative) {
  auto slash = relative.rfind('/');
  auto folder_end = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(relative.substr(0, folder_end)) + "." + std::string(relative.substr(folder_end)) +
         std::string(sync::kPlaceholderSuffix);
}

std::filesystem::path LibraryWriter::full_path(std::string_view relative) const {
  std::filesystem::path path(relative);
  if (path.is_absolute()) fail("not a library path: " + std::string(relative));
  return root_ / path;
}

void LibraryWriter::append_ops(std::string_view device, std::string_view segment,
                               const std::vector<sync::Op>& ops) const {
  std::string bytes;
  for (const auto& op : ops) bytes += encode_line(op);
  append_raw(sync::journal_path(device, segment), bytes);
}

void LibraryWriter::append_raw(std::string_view relative, std::string_view bytes) const {
  write_bytes(full_path(relative), bytes, std::ios::app);
}

void LibraryWriter::write_file(std::string_view relative, std::string_view bytes) const {
  write_bytes(full_path(relative), bytes, std::ios::trunc);
}

std::string LibraryWriter::read_file(std::string_view relative) const {
  std::ifstream in(full_path(relative), std::ios::binary);
  if (!in) fail("cannot read " + std::string(relative));
  std::ostringstream content;
  content << in.rdbuf();
  return std::move(content).str();
}

bool LibraryWriter::exists(std::string_view relative) const {
  std::error_code ignored;
  return std::filesystem::exists(full_path(relative), ignored);
}

sync::SegmentSeal LibraryWriter::seal_of(std::string_view device, std::string_view segment) const {
  std::string bytes = read_file(sync::journal_path(device, segment));
  return sync::SegmentSeal{.bytes = bytes.size(), .sha256 = sync::sha256_hex(bytes)};
}

void LibraryWriter::write_device_record(const sync::DeviceInfo& info) const {
  write_file(sync::record_path(info.device), sync::write_device_info(info));
}

std::vector<std::string> LibraryWriter::segments_of(std::string_view device) const {
  std::vector<std::string> names;
  const auto folder = full_path(sync::journal_folder(device));
  std::error_code error;
  if (!std::filesystem::exists(folder, error) && !error) return names;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) fail("cannot list the journal of " + std::string(device) + ": " + error.message());
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    if (sync::segment_number(name)) names.push_back(std::move(name));
  }
  std::ranges::sort(names);
  return names;
}

void LibraryWriter::seal_all_but_last(std::string_view device, std::uint64_t last_active_ms) const {
  sync::DeviceInfo info;
  info.device = std::string(device);
  info.last_active_ms = last_active_ms;
  auto names = segments_of(device);
  if (!names.empty()) names.pop_back();
  for (const auto& name : names) info.segments.emplace(name, seal_of(device, name));
  write_device_record(info);
}

void LibraryWriter::write_snapshot(std::string_view name, const sync::Snapshot& snapshot) const {
  write_file(sync::path_in(sync::kSnapshotsFolder, name), zstd_compress(snapshot_json(snapshot)));
}

void LibraryWriter::write_access(bool enabled, bool write) const {
  write_access_raw(std::string(R"({"version": 1, "enabled": )") + (enabled ? "true" : "false") +
                   R"(, "write": )" + (write ? "true" : "false") + "}\n");
}

void LibraryWriter::write_access_raw(std::string_view text) const { write_file(kAccessFile, text); }

void LibraryWriter::place_placeholder(std::string_view relative) const {
  // The service's placeholder is a small property list; readers only look at its name.
  write_file(relative, "bplist00");
}

std::string snapshot_json(const sync::Snapshot& snapshot) {
  std::string json = "{\"schema\":" + std::to_string(snapshot.schema) + ",\"author\":" + json_string(snapshot.author) +
                     ",\"created_ms\":" + std::to_string(snapshot.created_ms) + ",\"covers\":{";
  const char* device_separator = "";
  for (const auto& [device, segments] : snapshot.covers) {
    json.append(device_separator).append(json_string(device)).append(":{");
    const char* segment_separator = "";
    for (const auto& [segment, bytes] : segments) {
      json.append(segment_separator).append(json_string(segment)).append(":").append(std::to_string(bytes));
      segment_separator = ",";
    }
    json += "}";
    device_separator = ",";
  }
  json += "},\"seqs\":{";
  const char* seq_separator = "";
  for (const auto& [device, seq] : snapshot.seqs) {
    json.append(seq_separator).append(json_string(device)).append(":").append(std::to_string(seq));
    seq_separator = ",";
  }
  json += "},\"ops\":[";
  const char* op_separator = "";
  for (const auto& op : snapshot.ops) {
    std::string line = encode_line(op);
    line.pop_back();  // the journal line's line feed
    json += op_separator + line;
    op_separator = ",";
  }
  json += "]}";
  return json;
}

std::string zstd_compress(std::string_view bytes) {
  std::string compressed(ZSTD_compressBound(bytes.size()), '\0');
  std::size_t size =
      ZSTD_compress(compressed.data(), compressed.size(), bytes.data(), bytes.size(), kSnapshotCompressionLevel);
  if (ZSTD_isError(size)) fail(std::string("zstd: ") + ZSTD_getErrorName(size));
  compressed.resize(size);
  return compressed;
}

}  // namespace elvarin::testing
