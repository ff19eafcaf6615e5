// The catch-up: snapshots first, then every device's journal from the stored cursors.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/state.hpp"

namespace elvarin::engine {
namespace {

constexpr std::uint32_t kSupportedFormat = 1;

void add_counters(SyncReport& report, std::uint64_t ops, const store::ApplyStats& stats) {
  report.counts += OpCounts{.ops = ops,
                            .applied = stats.applied,
                            .stale = stats.stale,
                            .invalid = stats.invalid,
                            .unrecognized = stats.unrecognized};
}

const sync::Hlc& newest_hlc(const std::vector<sync::Op>& ops) {
  return std::max_element(ops.begin(), ops.end(), [](const sync::Op& a, const sync::Op& b) { return a.hlc < b.hlc; })
      ->hlc;
}

// The system's own words of an I/O error, without the path that the problem names already.
std::string system_words(const sync::StorageError& error, std::string_view file) {
  std::string_view text = error.text;
  const std::string prefix = std::string(file) + " : ";
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return std::string(text);
}

// One entry of the library that cannot be used is skipped and reported, so that it stops nothing
// else; an entry that vanished meanwhile is skipped silently. Returns whether `error` was one of those.
bool skip_entry(const sync::StorageError& error, const std::string& file, SyncReport& report) {
  using Kind = sync::StorageError::Kind;
  switch (error.kind) {
    case Kind::NotFound: return true;
    case Kind::NotAFolder: report.problems.push_back({Problem::Kind::NotAFolder, file, 0, {}}); return true;
    case Kind::NotAFile: report.problems.push_back({Problem::Kind::NotAFile, file, 0, {}}); return true;
    case Kind::OutsideLibrary: report.problems.push_back({Problem::Kind::OutsideLibrary, file, 0, {}}); return true;
    case Kind::Io:
      report.problems.push_back({Problem::Kind::Unreadable, file, 0, system_words(error, file)});
      return true;
    case Kind::InvalidPath: return false;
  }
  return false;
}

// Reads one entry; nothing when it was skipped (vanished, or reported as a problem).
std::expected<std::optional<std::string>, EngineError> read_entry(sync::StorageBackend& backend,
                                                                  const std::string& path, std::uint64_t offset,
                                                                  SyncReport& report) {
  auto bytes = offset == 0 ? backend.read(path) : backend.read_from(path, offset);
  if (bytes) return std::move(*bytes);
  if (skip_entry(bytes.error(), path, report)) return std::nullopt;
  return fail(std::move(bytes.error()));
}

// The bytes of a segment past the cursor, or none when there is nothing to read now. A sealed segment
// (not yet read up to its seal) is read up to its seal, and only once it has fully arrived (else it is
// pending) and matches its digest (else it is a problem).
std::expected<std::optional<std::string>, EngineError> unread_part(sync::StorageBackend& backend,
                                                                   const std::string& path, std::uint64_t cursor,
                                                                   const sync::SegmentSeal* seal, SyncReport& report) {
  if (!seal) {
    // read_from, even at 0: a live segment keeps growing, and a read from 0 is the same call.
    auto fresh = backend.read_from(path, cursor);
    if (fresh) return std::move(*fresh);
    if (skip_entry(fresh.error(), path, report)) return std::nullopt;
    return fail(std::move(fresh.error()));
  }
  auto whole = read_entry(backend, path, 0, report);
  if (!whole || !*whole) return whole;
  if ((*whole)->size() < seal->bytes) {
    report.pending.push_back(path);
    return std::nullopt;
  }
  if (sync::sha256_hex(std::string_view(**whole).substr(0, seal->bytes)) != seal->sha256) {
    report.problems.push_back({Problem::Kind::SealMismatch, path, 0, {}});
    return std::nullopt;
  }
  // Cut in place: a segment is half a megabyte, not worth a second copy.
  (*whole)->resize(seal->bytes);
  (*whole)->erase(0, cursor);
  return whole;
}

// Each record as RecordTexts or the engine holds it: a catch-up copies no record, nor its seals.
using Records = std::map<std::string, const sync::DeviceInfo*, std::less<>>;

// The names to absorb, greatest first: a newer snapshot covers more, so the older ones then add little.
std::expected<std::vector<std::string>, EngineError> snapshot_names(Engine::State& engine, SyncReport& report) {
  auto listing = engine.backend->list(sync::kSnapshotsFolder);
  if (!listing) {
    if (skip_entry(listing.error(), std::string(sync::kSnapshotsFolder), report)) return std::vector<std::string>();
    return fail(std::move(listing.error()));
  }
  std::vector<std::string> names;
  for (auto& name : *listing) {
    if (sync::is_snapshot_name(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}

std::expected<void, EngineError> absorb_snapshot(Engine::State& engine, const std::string& name, SyncReport& report) {
  auto absorbed = engine.store.snapshot_absorbed(name);
  if (!absorbed) return fail(std::move(absorbed.error()));
  if (*absorbed) return {};

  std::string path = sync::path_in(sync::kSnapshotsFolder, name);
  auto bytes = read_entry(*engine.backend, path, 0, report);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return {};
  auto snapshot = sync::Snapshot::decode(**bytes);
  if (!snapshot) {
    if (snapshot.error().kind == sync::SnapshotError::Kind::Compression) {
      report.pending.push_back(path);
    } else {
      report.problems.push_back({Problem::Kind::UnreadableSnapshot, path, 0, snapshot.error().message()});
    }
    return {};
  }
  if (snapshot->schema > kSupportedFormat) return fail(NewerFormat{snapshot->schema, kSupportedFormat});
  if (!snapshot->ops.empty()) engine.clock.observe(newest_hlc(snapshot->ops), engine.time->now_ms());

  auto stats = engine.store.absorb_snapshot(snapshot->ops, snapshot->covers, snapshot->seqs, name);
  if (!stats) return fail(std::move(stats.error()));
  add_counters(report, snapshot->ops.size(), *stats);
  if (!report.snapshot) report.snapshot = path;
  if (engine.ledger) {
    engine.ledger->note_snapshot(name, **bytes);
    if (!snapshot->ops.empty()) engine.ledger->note_clock(newest_hlc(snapshot->ops));
  }
  return {};
}

std::expected<void, EngineError> absorb_snapshots(Engine::State& engine, SyncReport& report) {
  auto names = snapshot_names(engine, report);
  if (!names) return std::unexpected(names.error());
  for (const auto& name : *names) {
    if (auto absorbed = absorb_snapshot(engine, name, report); !absorbed) return absorbed;
  }
  return {};
}

// The other devices' records as the folder holds them, and ours as we hold it. A record that cannot
// be read, or that names another device than its file, is left out: its segments then read as live.
Records device_records(Engine::State& engine) {
  Records records;
  auto listing = engine.backend->list(sync::kDevicesFolder);
  if (listing) {
    for (const auto& name : *listing) {
      auto device = sync::record_device(name);
      if (!device || *device == engine.device) continue;
      auto text = engine.backend->read(sync::path_in(sync::kDevicesFolder, name));
      if (!text) continue;
      const sync::DeviceInfo* record = engine.records.read(name, std::move(*text));
      if (record == nullptr || record->device != *device) continue;
      records.emplace(std::string(*device), record);
    }
  }
  records.insert_or_assign(engine.device, &engine.info);
  return records;
}

const sync::SegmentSeal* seal_in(const Records& records, const std::string& device, const std::string& segment) {
  auto record = records.find(device);
  if (record == records.end()) return nullptr;
  auto found = record->second->segments.find(segment);
  return found == record->second->segments.end() ? nullptr : &found->second;
}

std::expected<void, EngineError> read_journal(Engine::State& engine, const std::string& device,
                                              const Records& records, SyncReport& report) {
  std::string folder = sync::journal_folder(device);
  auto entries = engine.backend->list(folder);
  if (!entries) {
    if (skip_entry(entries.error(), folder, report)) return {};
    return fail(std::move(entries.error()));
  }
  for (const auto& entry : *entries) {
    if (sync::is_segment_file(entry)) {
      if (auto read = engine.sync_segment(device, entry, seal_in(records, device, entry), report); !read) return read;
    } else if (sync::is_placeholder(entry)) {
      report.pending.push_back(sync::path_in(folder, entry));
    }
  }
  return {};
}

// log/ itself must be readable: without it there is no library to speak of. Each device folder in
// it that cannot be read is only a problem.
std::expected<void, EngineError> read_journals(Engine::State& engine, const Records& records, SyncReport& report) {
  auto devices = engine.backend->list(sync::kLogFolder);
  if (!devices) return fail(std::move(devices.error()));

  for (const auto& device : *devices) {
    if (sync::is_placeholder(device)) {
      report.pending.push_back(sync::path_in(sync::kLogFolder, device));
      continue;
    }
    if (!sync::is_library_name(device) || device.find('.') != std::string::npos) continue;
    if (auto read = read_journal(engine, device, records, report); !read) return read;
  }
  return {};
}

}  // namespace

const sync::DeviceInfo* RecordTexts::read(const std::string& name, std::string text) {
  auto found = parsed_.find(name);
  if (found == parsed_.end() || found->second.text != text) {
    auto record = sync::read_device_info(text);
    Parsed parsed{std::move(text), record ? std::optional(std::move(*record)) : std::nullopt};
    found = parsed_.insert_or_assign(name, std::move(parsed)).first;
  }
  return found->second.record ? &*found->second.record : nullptr;
}

std::expected<SyncReport, EngineError> Engine::State::catch_up() {
  SyncReport report;
  if (auto absorbed = absorb_snapshots(*this, report); !absorbed) return std::unexpected(absorbed.error());
  auto records = device_records(*this);
  if (ledger) ledger->note_seals(seals_of(records));
  if (auto read = read_journals(*this, records, report); !read) return std::unexpected(read.error());

  auto known = store.known_seq(device);
  if (!known) return fail(std::move(known.error()));
  seq = std::max(seq, *known);

  // What a commit found since the last catch-up comes first: it happened first.
  report.problems.insert(report.problems.begin(), std::make_move_iterator(noticed.begin()),
                         std::make_move_iterator(noticed.end()));
  noticed.clear();
  std::sort(report.pending.begin(), report.pending.end());
  report.pending.erase(std::unique(report.pending.begin(), report.pending.end()), report.pending.end());
  return report;
}

std::expected<SyncReport, EngineError> Engine::State::replay() {
  if (auto begun = store.begin_replay(); !begun) return fail(std::move(begun.error()));
  auto report = catch_up();
  if (!report) return report;
  if (auto finished = store.finish_replay(); !finished) return fail(std::move(finished.error()));
  return report;
}

std::expected<void, EngineError> Engine::State::sync_segment(std::string_view device_name,
                                                             std::string_view segment_name,
                                                             const sync::SegmentSeal* seal, SyncReport& report) {
  auto cursor = store.cursor(device_name, segment_name);
  if (!cursor) return fail(std::move(cursor.error()));
  // Most of a library is sealed segments read to their seal; they cost a catch-up only this lookup.
  if (seal && *cursor >= seal->bytes) return {};
  std::string path = sync::journal_path(device_name, segment_name);
  auto part = unread_part(*backend, path, *cursor, seal, report);
  if (!part) return std::unexpected(part.error());
  if (!*part) return {};

  auto read = sync::read_ops(**part);
  auto newer = std::find_if(read.ops.begin(), read.ops.end(),
                            [](const sync::Op& op) { return op.schema > kSupportedFormat; });
  if (newer != read.ops.end()) return fail(NewerFormat{newer->schema, kSupportedFormat});
  if (read.consumed == 0) return {};
  // Every reader skips the same lines, so the replicas still agree.
  for (const auto& line : read.unreadable) {
    report.problems.push_back({Problem::Kind::UnreadableLine, path, *cursor + line.offset, line.source});
  }

  std::uint64_t end = *cursor + read.consumed;
  bool own_journal = device_name == device && sync::segment_number(segment_name).has_value();
  bool ours = unapplied && unapplied->segment == segment_name && end <= unapplied->end;
  if (own_journal && !replaying && !ours) {
    cloned = true;
    report.cloned = true;
  }

  std::uint64_t now = time->now_ms();
  std::uint64_t batch_seq = 0;
  for (const auto& op : read.ops) {
    clock.observe(op.hlc, now);
    if (op.device == device_name) batch_seq = std::max(batch_seq, op.seq);
  }
  if (!read_only && device_name == device && segment_name == segment) {
    segment_ops.insert(segment_ops.end(), read.ops.begin(), read.ops.end());
  }
  auto stats = store.apply_batch(read.ops, store::BatchCursor{std::string(device_name), std::string(segment_name),
                                                               end, batch_seq});
  if (!stats) return fail(std::move(stats.error()));
  add_counters(report, read.ops.size(), *stats);
  if (ledger) {
    ledger->note_segment(path, *cursor, std::string_view(**part).substr(0, read.consumed), seal != nullptr);
    if (!read.ops.empty()) ledger->note_clock(newest_hlc(read.ops));
  }
  if (own_journal && unapplied && unapplied->segment == segment_name && end >= unapplied->end) unapplied.reset();
  if (own_journal && segment_name == segment && !cloned) own_end = std::max(own_end, end);
  return {};
}

}  // namespace elvarin::engine
