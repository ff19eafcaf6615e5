// Opening as a writer: the device record, the seals of finished segments, the current segment.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/state.hpp"

namespace elvarin::engine {
namespace {

constexpr std::size_t kMaxDeviceNameBytes = 64;
constexpr std::uint64_t kRecordRefreshMs = model::kMillisecondsPerDay;  // the record says "still active" at least daily
constexpr std::string_view kNoSegmentAfterLast = "journal has reached its last segment number";

bool is_device_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::expected<void, EngineError> validate_device(const std::string& name) {
  if (name.empty() || name.size() > kMaxDeviceNameBytes || !std::all_of(name.begin(), name.end(), is_device_char)) {
    return fail(InvalidDevice{name});
  }
  return {};
}

sync::StorageError io_error(std::string path, std::string_view what) {
  return sync::StorageError{sync::StorageError::Kind::Io, std::move(path) + " : " + std::string(what)};
}

// A store filled by an earlier use of the same process may describe a library that is gone: a
// projection of an empty folder starts from nothing.
std::expected<void, EngineError> forget_vanished_library(Engine::State& engine) {
  auto content = engine.store.has_content();
  if (!content) return fail(std::move(content.error()));
  if (!*content) return {};
  for (auto folder : {sync::kLogFolder, sync::kDevicesFolder, sync::kSnapshotsFolder}) {
    auto listing = engine.backend->list(folder);
    if (!listing) return fail(std::move(listing.error()));
    if (!listing->empty()) return {};
  }
  if (auto reset = engine.store.reset_projection(); !reset) return fail(std::move(reset.error()));
  return {};
}

// Takes our record from the folder; false when it must be written afresh (missing, unreadable, or
// another device's).
std::expected<bool, EngineError> take_own_record(Engine::State& engine) {
  auto text = engine.backend->read(sync::record_path(engine.device));
  if (!text) {
    if (text.error().kind == sync::StorageError::Kind::NotFound) return false;
    return fail(std::move(text.error()));
  }
  auto record = sync::read_device_info(*text);
  if (!record || record->device != engine.device) return false;
  engine.info = std::move(*record);
  return true;
}

// Our segment files, ascending by number. An entry named like one that cannot be read as a file (a
// folder, a link that loops or leads out of the library) is not ours: the catch-up reports it.
std::expected<std::vector<std::string>, EngineError> own_segments(Engine::State& engine) {
  auto listing = engine.backend->list(sync::journal_folder(engine.device));
  if (!listing) return fail(std::move(listing.error()));
  std::vector<std::string> segments;
  for (auto& name : *listing) {
    if (!sync::segment_number(name)) continue;
    if (!engine.info.segments.contains(name)) {
      auto readable = engine.backend->read(sync::journal_path(engine.device, name));
      if (!readable) {
        if (readable.error().kind == sync::StorageError::Kind::InvalidPath) return fail(std::move(readable.error()));
        continue;
      }
    }
    segments.push_back(std::move(name));
  }
  std::sort(segments.begin(), segments.end());  // by number, thanks to the leading zeros
  return segments;
}

// Segments before the greatest that a crash left unsealed are sealed up to their last complete line.
// Returns whether the record changed.
std::expected<bool, EngineError> seal_left_unsealed(Engine::State& engine, const std::vector<std::string>& segments) {
  bool changed = false;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    if (engine.info.segments.contains(segments[i])) continue;
    auto seal = engine.seal_of_file(segments[i], false, 0);
    if (!seal) return std::unexpected(seal.error());
    if (*seal) {
      engine.info.segments.insert_or_assign(segments[i], std::move(**seal));
      changed = true;
    }
  }
  return changed;
}

// The greatest segment while it is unsealed, else the one after it.
std::expected<void, EngineError> choose_current_segment(Engine::State& engine,
                                                        const std::vector<std::string>& segments) {
  if (segments.empty()) return {};
  const std::string& last = segments.back();
  if (!engine.info.segments.contains(last)) {
    engine.segment = last;
  } else if (auto next = sync::segment_name(*sync::segment_number(last) + 1)) {
    engine.segment = *next;
  } else {
    return fail(io_error(sync::journal_path(engine.device, last), kNoSegmentAfterLast));
  }
  return {};
}

// The record is written when it changed, and at least once a day so that it says "still active".
std::expected<void, EngineError> refresh_record(Engine::State& engine, bool changed) {
  std::uint64_t now = engine.time->now_ms();
  std::uint64_t idle = now > engine.info.last_active_ms ? now - engine.info.last_active_ms : 0;
  if (!changed && idle <= kRecordRefreshMs) return {};
  engine.info.last_active_ms = now;
  return engine.write_info(engine.info);
}

}  // namespace

std::expected<Engine::Opened, EngineError> Engine::open_as_writer(store::Store store,
                                                                  std::unique_ptr<sync::StorageBackend> backend,
                                                                  std::string device, EngineOptions options) {
  if (auto valid = validate_device(device); !valid) return std::unexpected(valid.error());
  auto state = std::make_unique<State>(std::move(store), std::move(backend), std::move(device), std::move(options));
  state->replaying = true;

  if (auto fresh = forget_vanished_library(*state); !fresh) return std::unexpected(fresh.error());
  if (auto declared = state->declare_device(); !declared) return std::unexpected(declared.error());
  auto report = state->open_catch_up();
  if (!report) return std::unexpected(std::move(report.error()));
  if (auto tail = state->seal_open_tail(); !tail) return std::unexpected(tail.error());
  auto ours = state->store.cursor(state->device, state->segment);
  if (!ours) return std::unexpected(EngineError{std::move(ours.error())});
  state->own_end = *ours;

  state->replaying = false;
  return Opened{Engine(std::move(state)), std::move(*report)};
}

std::expected<void, EngineError> Engine::State::declare_device() {
  auto kept = take_own_record(*this);
  if (!kept) return std::unexpected(kept.error());
  auto segments = own_segments(*this);
  if (!segments) return std::unexpected(segments.error());
  auto sealed = seal_left_unsealed(*this, *segments);
  if (!sealed) return std::unexpected(sealed.error());
  if (auto chosen = choose_current_segment(*this, *segments); !chosen) return chosen;
  return refresh_record(*this, !*kept || *sealed);
}

// Bytes past the cursor of the current segment after the first catch-up are a line it could not take
// (half a line from an interrupted append, or an unreadable one): we go on in a fresh segment whose
// predecessor's seal covers only what was read.
std::expected<void, EngineError> Engine::State::seal_open_tail() {
  auto cursor = store.cursor(device, segment);
  if (!cursor) return fail(std::move(cursor.error()));
  auto tail = backend->read_from(sync::journal_path(device, segment), *cursor);
  if (!tail) {
    if (tail.error().kind == sync::StorageError::Kind::NotFound) return {};
    return fail(std::move(tail.error()));
  }
  if (tail->empty()) return {};
  return seal_current();
}

std::expected<void, EngineError> Engine::State::write_info(const sync::DeviceInfo& record) {
  if (auto written = backend->write_atomic(sync::record_path(device), sync::write_device_info(record)); !written) {
    return fail(std::move(written.error()));
  }
  return {};
}

std::expected<std::optional<sync::SegmentSeal>, EngineError> Engine::State::seal_of_file(std::string_view segment_name,
                                                                                        bool exact,
                                                                                        std::uint64_t length) {
  std::string path = sync::journal_path(device, segment_name);
  auto bytes = backend->read(path);
  if (!bytes) {
    if (bytes.error().kind == sync::StorageError::Kind::NotFound) return std::nullopt;
    return fail(std::move(bytes.error()));
  }
  if (!exact) {
    auto last_line_feed = bytes->rfind('\n');
    length = last_line_feed == std::string::npos ? 0 : last_line_feed + 1;
  }
  if (bytes->size() < length) return fail(io_error(path, "plus court que la partie déjà lue"));
  return sync::SegmentSeal{.bytes = length, .sha256 = sync::sha256_hex(std::string_view(*bytes).substr(0, length))};
}

std::expected<void, EngineError> Engine::State::seal_current() {
  auto length = store.cursor(device, segment);
  if (!length) return fail(std::move(length.error()));
  auto seal = seal_of_file(segment, true, *length);
  if (!seal) return std::unexpected(seal.error());
  return seal_and_advance(seal->value_or(sync::SegmentSeal{.bytes = 0, .sha256 = sync::sha256_hex("")}));
}

std::expected<void, EngineError> Engine::State::seal_and_advance(sync::SegmentSeal seal) {
  // A sealed segment is never appended to again, so the last segment number cannot be sealed.
  auto number = sync::segment_number(segment);
  auto next = sync::segment_name(number ? *number + 1 : 1);
  if (!next) return fail(io_error(sync::journal_path(device, segment), kNoSegmentAfterLast));

  sync::DeviceInfo record = info;
  record.segments.insert_or_assign(segment, std::move(seal));
  record.last_active_ms = time->now_ms();
  if (auto written = write_info(record); !written) return written;

  info = std::move(record);
  segment = *next;
  needs_recovery = false;
  unapplied.reset();
  segment_ops.clear();
  own_end = 0;
  return {};
}

}  // namespace elvarin::engine
