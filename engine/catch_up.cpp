// The catch-up: snapshots first, then every device's journal from the stored cursors.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/maintenance.hpp"
#include "engine/state.hpp"

namespace elvarin::engine {
namespace {

constexpr std::string_view kPlaceholderSuffix = ".icloud";
constexpr std::string_view kRecordSuffix = ".json";
constexpr std::string_view kSegmentSuffix = ".jsonl";
constexpr std::uint32_t kSupportedFormat = 1;

bool is_placeholder(std::string_view name) { return name.ends_with(kPlaceholderSuffix); }

void add_counters(SyncReport& report, std::uint64_t ops, const store::ApplyStats& stats) {
  report.ops += ops;
  report.applied += stats.applied;
  report.stale += stats.stale;
  report.invalid += stats.invalid;
  report.unrecognized += stats.unrecognized;
}

std::string with_folder(std::string_view folder, std::string_view name) {
  std::string path(folder);
  path += '/';
  path += name;
  return path;
}

const sync::Hlc& newest_hlc(const std::vector<sync::Op>& ops) {
  return std::max_element(ops.begin(), ops.end(), [](const sync::Op& a, const sync::Op& b) { return a.hlc < b.hlc; })
      ->hlc;
}

// The bytes of a segment past the cursor, or none when there is nothing to read now. A sealed segment
// is read up to its seal, and only once it has fully arrived (else it is pending) and matches its
// digest (else it is a problem).
std::expected<std::optional<std::string>, EngineError> unread_part(sync::StorageBackend& backend,
                                                                   const std::string& path, std::uint64_t cursor,
                                                                   const sync::SegmentSeal* seal, SyncReport& report) {
  if (!seal) {
    auto fresh = backend.read_from(path, cursor);
    if (!fresh) {
      if (fresh.error().kind == sync::StorageError::Kind::NotFound) return std::nullopt;
      return fail(std::move(fresh.error()));
    }
    return std::move(*fresh);
  }
  if (cursor >= seal->bytes) return std::nullopt;
  auto whole = backend.read(path);
  if (!whole) {
    if (whole.error().kind == sync::StorageError::Kind::NotFound) return std::nullopt;
    return fail(std::move(whole.error()));
  }
  if (whole->size() < seal->bytes) {
    report.pending.push_back(path);
    return std::nullopt;
  }
  if (sync::sha256_hex(std::string_view(*whole).substr(0, seal->bytes)) != seal->sha256) {
    report.problems.push_back(path + " : somme de contrôle différente de la fiche");
    return std::nullopt;
  }
  // Cut in place: a segment is half a megabyte, not worth a second copy.
  whole->resize(seal->bytes);
  whole->erase(0, cursor);
  return std::move(*whole);
}

using Records = std::map<std::string, sync::DeviceInfo, std::less<>>;

// Greatest name first: a newer snapshot covers more, so the older ones then add little.
std::expected<void, EngineError> absorb_snapshots(Engine::State& engine, SyncReport& report) {
  auto listing = engine.backend->list(sync::kSnapshotsFolder);
  if (!listing) return fail(std::move(listing.error()));
  auto names = snapshot_names(*listing);
  std::sort(names.begin(), names.end(), std::greater<>());

  for (const auto& name : names) {
    auto absorbed = engine.store.snapshot_absorbed(name);
    if (!absorbed) return fail(std::move(absorbed.error()));
    if (*absorbed) continue;

    std::string path = with_folder(sync::kSnapshotsFolder, name);
    auto bytes = engine.backend->read(path);
    if (!bytes) {
      if (bytes.error().kind == sync::StorageError::Kind::NotFound) continue;
      return fail(std::move(bytes.error()));
    }
    auto snapshot = sync::Snapshot::decode(*bytes);
    if (!snapshot) {
      if (snapshot.error().kind == sync::SnapshotError::Kind::Compression) {
        report.pending.push_back(path);
      } else {
        report.problems.push_back(path + " : " + snapshot.error().message());
      }
      continue;
    }
    if (snapshot->schema > kSupportedFormat) return fail(NewerFormat{snapshot->schema, kSupportedFormat});
    if (!snapshot->ops.empty()) engine.clock.observe(newest_hlc(snapshot->ops), engine.time->now_ms());

    auto stats = engine.store.absorb_snapshot(snapshot->ops, snapshot->covers, snapshot->seqs, name);
    if (!stats) return fail(std::move(stats.error()));
    add_counters(report, snapshot->ops.size(), *stats);
    if (!report.snapshot) report.snapshot = path;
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
      if (!name.ends_with(kRecordSuffix)) continue;
      std::string device = name.substr(0, name.size() - kRecordSuffix.size());
      if (device == engine.device) continue;
      auto text = engine.backend->read(with_folder(sync::kDevicesFolder, name));
      if (!text) continue;
      const sync::DeviceInfo* record = engine.records.read(name, std::move(*text));
      if (record == nullptr || record->device != device) continue;
      records.emplace(std::move(device), *record);
    }
  }
  records.insert_or_assign(engine.device, engine.info);
  return records;
}

std::expected<void, EngineError> read_journals(Engine::State& engine, const Records& records,
                                                      SyncReport& report) {
  auto devices = engine.backend->list(sync::kLogFolder);
  if (!devices) return fail(std::move(devices.error()));

  for (const auto& device : *devices) {
    if (is_placeholder(device)) {
      report.pending.push_back(with_folder(sync::kLogFolder, device));
      continue;
    }
    if (device.find('.') != std::string::npos) continue;

    std::string folder = with_folder(sync::kLogFolder, device);
    auto entries = engine.backend->list(folder);
    if (!entries) return fail(std::move(entries.error()));
    auto record = records.find(device);

    for (const auto& entry : *entries) {
      if (entry.ends_with(kSegmentSuffix)) {
        const sync::SegmentSeal* seal = nullptr;
        if (record != records.end()) {
          auto found = record->second.segments.find(entry);
          if (found != record->second.segments.end()) seal = &found->second;
        }
        auto read = engine.sync_segment(device, entry, seal, report);
        if (!read) return read;
      } else if (is_placeholder(entry)) {
        report.pending.push_back(with_folder(folder, entry));
      }
    }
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

std::expected<SyncReport, EngineError> Engine::State::sync() {
  SyncReport report;
  if (auto absorbed = absorb_snapshots(*this, report); !absorbed) return std::unexpected(absorbed.error());
  auto records = device_records(*this);
  if (auto read = read_journals(*this, records, report); !read) return std::unexpected(read.error());

  auto known = store.known_seq(device);
  if (!known) return fail(std::move(known.error()));
  seq = std::max(seq, *known);

  std::sort(report.pending.begin(), report.pending.end());
  report.pending.erase(std::unique(report.pending.begin(), report.pending.end()), report.pending.end());
  return report;
}

std::expected<SyncReport, EngineError> Engine::State::replay() {
  if (auto begun = store.begin_replay(); !begun) return fail(std::move(begun.error()));
  auto report = sync();
  if (!report) return report;
  if (auto finished = store.finish_replay(); !finished) return fail(std::move(finished.error()));
  return report;
}

std::expected<void, EngineError> Engine::State::sync_segment(std::string_view device_name,
                                                             std::string_view segment_name,
                                                             const sync::SegmentSeal* seal, SyncReport& report) {
  std::string path = journal_path(device_name, segment_name);
  auto cursor = store.cursor(device_name, segment_name);
  if (!cursor) return fail(std::move(cursor.error()));
  auto part = unread_part(*backend, path, *cursor, seal, report);
  if (!part) return std::unexpected(part.error());
  if (!*part) return {};

  auto read = sync::read_ops(**part);
  if (!read) {
    report.problems.push_back(path + " : " + read.error().message());
    return {};
  }
  auto newer = std::find_if(read->ops.begin(), read->ops.end(),
                            [](const sync::Op& op) { return op.schema > kSupportedFormat; });
  if (newer != read->ops.end()) return fail(NewerFormat{newer->schema, kSupportedFormat});
  if (read->consumed == 0) return {};

  std::uint64_t end = *cursor + read->consumed;
  bool own_journal = device_name == device && sync::segment_number(segment_name).has_value();
  bool ours = unapplied && unapplied->segment == segment_name && end <= unapplied->end;
  if (own_journal && !replaying && !ours) {
    cloned = true;
    report.cloned = true;
  }

  std::uint64_t now = time->now_ms();
  std::uint64_t batch_seq = 0;
  for (const auto& op : read->ops) {
    clock.observe(op.hlc, now);
    if (op.device == device_name) batch_seq = std::max(batch_seq, op.seq);
  }
  auto stats = store.apply_batch(read->ops, store::BatchCursor{std::string(device_name), std::string(segment_name),
                                                               end, batch_seq});
  if (!stats) return fail(std::move(stats.error()));
  add_counters(report, read->ops.size(), *stats);
  if (own_journal && unapplied && unapplied->segment == segment_name && end >= unapplied->end) unapplied.reset();
  return {};
}

}  // namespace elvarin::engine
