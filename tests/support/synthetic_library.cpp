#include "tests/support/synthetic_library.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/engine.hpp"
#include "model/day.hpp"
#include "model/item.hpp"
#include "sync/library.hpp"
#include "tests/support/fixture_library.hpp"
#include "tests/support/library_writer.hpp"

namespace elvarin::testing {
namespace {

using model::ItemId;

constexpr std::uint32_t kMaxDevices = 99;
// Monday 2 January 2023, 08:00 UTC: the story starts there and spans about kStorySpanMs, whatever
// its length, so a large library is a library of years, not of a frantic afternoon.
constexpr std::uint64_t kStoryStartMs = 1'672'646'400'000;
constexpr std::uint64_t kStorySpanMs = 3ULL * 365 * 24 * 3'600'000;
constexpr std::uint64_t kSecond = 1'000;
constexpr std::uint64_t kMaxActionsPerSession = 24;
// Clocks of the user's devices disagree by up to this much; the first device is the reference.
constexpr std::int64_t kMaxClockSkewMs = 1'500;
constexpr std::size_t kAreas = 6;
constexpr std::size_t kLabels = 12;
constexpr std::size_t kPickTries = 8;
// Ranks handed out after the last sibling grow by a character every few records, so one list of ten
// thousand would carry keys of kilobytes. Each epoch of this many operations writes through a fresh
// fixture whose sibling groups start over: keys stay a few dozen characters long, at the price of
// repeated keys across epochs, which order nothing that a benchmark looks at.
constexpr std::uint64_t kRankEpochOps = 3'000;
constexpr std::uint32_t kSnapshotSchema = 1;

// Shares of the actions after the areas and labels are set up; the rest are updates of an item or a
// step. Item creates make up about a third, as in a library that is used rather than only filled.
constexpr double kCreateTask = 0.28;
constexpr double kCreateStep = 0.04;
constexpr double kCreateProject = 0.025;
constexpr double kCreateSection = 0.02;
constexpr double kCreateLabel = 0.004;
constexpr double kCreateArea = 0.001;
constexpr double kAttach = 0.008;
constexpr double kTag = 0.05;
constexpr double kDelete = 0.02;
constexpr double kStepUpdateShare = 0.15;   // of the updates
constexpr double kConcurrentEdit = 0.03;    // of the item updates of plain fields

constexpr std::array<std::string_view, 64> kWords{
    "appeler",   "banque",     "rendez-vous", "dentiste",  "courses",   "pain",      "clémentines", "rapport",
    "réunion",   "budget",     "devis",       "plombier",  "carrelage", "vacances",  "billets",     "train",
    "Chamonix",  "anniversaire", "Julie",     "restaurant", "cadeau",   "papa",      "facture",     "électricité",
    "assurance", "voiture",    "contrôle",    "technique", "passeport", "mairie",    "photos",      "école",
    "inscription", "piscine",  "jardin",      "cabane",    "peinture",  "cuisine",   "recette",     "gâteau",
    "présentation", "comité",  "diapositives", "chiffres", "ventes",    "trimestre", "client",      "relance",
    "contrat",   "signature",  "colis",       "poste",     "imprimante", "cartouches", "ordinateur", "sauvegarde",
    "médecin",   "ordonnance", "pharmacie",   "vœux",      "lettre",    "copropriété", "loyer",     "déclaration"};
constexpr std::array<std::string_view, 6> kMimes{"application/pdf", "image/jpeg", "image/png",
                                                 "text/plain",      "image/heic", "application/zip"};
constexpr std::array<std::string_view, 3> kCycles{"FREQ=DAILY;INTERVAL=1", "FREQ=WEEKLY;INTERVAL=1",
                                                  "FREQ=MONTHLY;INTERVAL=1"};
constexpr std::array<std::string_view, 4> kDeviceKinds{"MacBook-Pro", "iPhone", "iPad", "Mac-mini"};

// splitmix64 steps: the same numbers with every standard library, unlike std's distributions.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // In [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // In [0, n); n > 0.
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  std::int64_t between(std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(high - low + 1)));
  }
  bool chance(double p) { return unit() < p; }
  // An index in [0, n) drawn towards the end: users mostly touch what they made recently.
  std::size_t recent(std::size_t n) {
    const double u = unit();
    return n - 1 - static_cast<std::size_t>(static_cast<double>(n) * u * u * u);
  }
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& choices) {
    return choices[below(N)];
  }

 private:
  std::uint64_t state_;
};

std::string segment_file(std::uint32_t number) {
  auto name = sync::segment_name(number);
  if (!name) throw std::runtime_error("synthetic library: no segment name for " + std::to_string(number));
  return *name;
}

// One device's journal on disk: lines go into segments cut as the options say; finishing writes the
// last segment, the seals of the others and the device record.
class DeviceLog {
 public:
  DeviceLog(const LibraryWriter& writer, std::string device, std::uint32_t segments_per_device)
      : writer_(writer), device_(std::move(device)), segments_per_device_(segments_per_device) {}

  void append(const sync::Op& op) {
    auto line = sync::encode_op(op);
    if (!line) throw std::runtime_error("synthetic library: cannot encode " + op.id + ": " + line.error().message);
    // The app seals before an append, so a sealed segment ends with the line that crossed the limit.
    if (segments_per_device_ == 0 && pending_.size() >= engine::kSegmentLimit) write_segment(true);
    pending_ += *line;
    written_ += line->size();
  }

  std::uint64_t written() const { return written_; }

  void finish(std::uint64_t last_active_ms) {
    if (written_ == 0) return;
    if (segments_per_device_ > 0) split_pending();
    write_segment(false);
    writer_.write_device_record(info_for(last_active_ms));
  }

  // How many bytes of each segment lie before `offset` of the whole journal (only after finish).
  std::map<std::string, std::uint64_t> covers_up_to(std::uint64_t offset) const {
    std::map<std::string, std::uint64_t> covers;
    for (const auto& segment : segments_) {
      if (offset <= segment.start) break;
      covers[segment.name] = std::min(segment.seal.bytes, offset - segment.start);
    }
    return covers;
  }

  std::uint64_t segments() const { return segments_.size(); }
  std::uint64_t sealed() const { return segments_.empty() ? 0 : segments_.size() - 1; }

 private:
  struct Segment {
    std::string name;
    std::uint64_t start = 0;  // offset of its first byte in the whole journal
    sync::SegmentSeal seal;
    bool sealed = false;
  };

  // Cuts the whole journal, held in `pending_`, at the first line ends after equal shares.
  void split_pending() {
    std::string all = std::exchange(pending_, {});
    const std::uint64_t share = all.size() / (segments_per_device_ + 1);
    std::size_t begin = 0;
    for (std::uint32_t part = 1; part <= segments_per_device_; ++part) {
      const std::size_t end = all.find('\n', std::max<std::size_t>(begin, part * share));
      if (end == std::string::npos || end + 1 >= all.size()) break;
      pending_.assign(all, begin, end + 1 - begin);
      write_segment(true);
      begin = end + 1;
    }
    pending_.assign(all, begin);
  }

  void write_segment(bool seal) {
    Segment segment;
    segment.name = segment_file(static_cast<std::uint32_t>(segments_.size() + 1));
    segment.start = segments_.empty() ? 0 : segments_.back().start + segments_.back().seal.bytes;
    segment.seal = sync::SegmentSeal{.bytes = pending_.size(), .sha256 = seal ? sync::sha256_hex(pending_) : ""};
    segment.sealed = seal;
    writer_.write_file(sync::journal_path(device_, segment.name), pending_);
    segments_.push_back(std::move(segment));
    pending_.clear();
  }

  sync::DeviceInfo info_for(std::uint64_t last_active_ms) const {
    sync::DeviceInfo info;
    info.device = device_;
    info.last_active_ms = last_active_ms;
    for (const auto& segment : segments_) {
      if (segment.sealed) info.segments.emplace(segment.name, segment.seal);
    }
    return info;
  }

  const LibraryWriter& writer_;
  std::string device_;
  std::uint32_t segments_per_device_;
  std::string pending_;  // the current segment, or the whole journal when cut in equal shares
  std::uint64_t written_ = 0;
  std::vector<Segment> segments_;
};

struct LiveItem {
  ItemId id;
  model::ItemKind kind;
  bool alive = true;
};

struct LiveStep {
  model::StepId id;
  bool done = false;
  bool alive = true;
};

// What the snapshot holds, taken when half of the story is written.
struct SnapshotPoint {
  std::uint64_t created_ms = 0;
  std::vector<std::uint64_t> covered;  // bytes of each device's journal
  sync::Seqs seqs;
};

class Story {
 public:
  Story(const std::filesystem::path& root, const SyntheticOptions& options)
      : options_(options), writer_(root), random_(options.seed), now_ms_(kStoryStartMs) {
    for (std::uint32_t d = 0; d < options.devices; ++d) {
      std::string name = std::string(kDeviceKinds[d % kDeviceKinds.size()]) + "-" + (d < 9 ? "0" : "") +
                         std::to_string(d + 1);
      skews_.push_back(d == 0 ? 0 : random_.between(-kMaxClockSkewMs, kMaxClockSkewMs));
      journals_.emplace_back(name, kStoryStartMs + kMaxClockSkewMs);
      logs_.emplace_back(writer_, name, options.segments_per_device);
    }
    fixture_.emplace(journals_.front(), fixed_ids(options.seed));
    next_epoch_ops_ = kRankEpochOps;
    const std::uint64_t sessions = std::max<std::uint64_t>(1, 2 * options.ops / kMaxActionsPerSession);
    session_gap_ms_ = kStorySpanMs / sessions;
  }

  SyntheticSummary write() {
    set_up();
    while (summary_.ops < options_.ops) session();
    for (std::size_t d = 0; d < logs_.size(); ++d) {
      logs_[d].finish(journals_[d].now_ms());
      summary_.segments += logs_[d].segments();
      summary_.sealed_segments += logs_[d].sealed();
      summary_.journal_bytes += logs_[d].written();
    }
    if (snapshot_point_) write_snapshot();
    writer_.write_access(true, true);
    summary_.end_ms = now_ms_;
    summary_.live_items = static_cast<std::uint64_t>(std::ranges::count_if(items_, &LiveItem::alive));
    return summary_;
  }

 private:
  bool room_for(std::uint64_t ops) const { return summary_.ops + ops <= options_.ops; }

  // The user's devices are where the story happens: areas and labels first, on the main device.
  void set_up() {
    for (std::size_t i = 0; i < kAreas && room_for(1); ++i) {
      areas_.push_back(fixture_->area(title(1, 2)));
      flush(0);
    }
    for (std::size_t i = 0; i < kLabels && room_for(1); ++i) {
      std::optional<model::LabelId> parent;
      if (!labels_.empty() && random_.chance(0.25)) parent = labels_[random_.below(labels_.size())];
      labels_.push_back(fixture_->label(title(1, 1), parent));
      flush(0);
    }
  }

  // A run of actions on one device, as a user who picks up their phone for a few minutes.
  void session() {
    now_ms_ += session_gap_ms_ / 2 + random_.below(session_gap_ms_ + 1);
    device_ = pick_device();
    fixture_->use(journals_[device_]);
    const std::uint64_t actions = 1 + random_.below(kMaxActionsPerSession);
    for (std::uint64_t i = 0; i < actions && room_for(1); ++i) {
      if (summary_.ops >= next_epoch_ops_) start_rank_epoch();
      now_ms_ += kSecond * (2 + random_.below(90));
      at_device_time(device_);
      action();
      flush(device_);
    }
  }

  void start_rank_epoch() {
    ++epoch_;
    next_epoch_ops_ += kRankEpochOps;
    fixture_.emplace(journals_[device_], fixed_ids(options_.seed ^ (epoch_ << 32)));
  }

  // The first device is used most, the others less and less.
  std::size_t pick_device() {
    double total = 0;
    for (std::size_t d = 0; d < journals_.size(); ++d) total += 1.0 / static_cast<double>(d + 1);
    double target = random_.unit() * total;
    for (std::size_t d = 0; d < journals_.size(); ++d) {
      target -= 1.0 / static_cast<double>(d + 1);
      if (target < 0) return d;
    }
    return journals_.size() - 1;
  }

  void at_device_time(std::size_t device) {
    journals_[device].advance_to(static_cast<std::uint64_t>(static_cast<std::int64_t>(now_ms_) + skews_[device]));
  }

  void action() {
    double roll = random_.unit();
    auto take = [&roll](double share) {
      roll -= share;
      return roll < 0;
    };
    if (take(kCreateTask)) return create_task();
    if (take(kCreateStep)) return create_step();
    if (take(kCreateProject)) return create_project();
    if (take(kCreateSection)) return create_section();
    if (take(kCreateLabel)) return labels_.push_back(fixture_->label(title(1, 1)));
    if (take(kCreateArea)) return areas_.push_back(fixture_->area(title(1, 2)));
    if (take(kAttach)) return attach();
    if (take(kTag)) return tag();
    if (take(kDelete)) return remove();
    if (random_.chance(kStepUpdateShare)) return update_step();
    update_item();
  }

  // Moves what the devices stamped into their journals; takes the snapshot once half is written.
  void flush(std::size_t device) {
    for (auto& op : journals_[device].take()) {
      logs_[device].append(op);
      ++summary_.ops;
      if (options_.snapshot && !snapshot_point_) snapshot_ops_.push_back(std::move(op));
    }
    if (options_.snapshot && !snapshot_point_ && 2 * summary_.ops >= options_.ops) take_snapshot_point();
  }

  void take_snapshot_point() {
    SnapshotPoint point;
    point.created_ms = now_ms_;
    for (std::size_t d = 0; d < logs_.size(); ++d) {
      point.covered.push_back(logs_[d].written());
      if (journals_[d].last_seq() > 0) point.seqs[journals_[d].device()] = journals_[d].last_seq();
    }
    snapshot_point_ = std::move(point);
  }

  void write_snapshot() {
    sync::Snapshot snapshot;
    snapshot.schema = kSnapshotSchema;
    snapshot.author = journals_.front().device();
    snapshot.created_ms = snapshot_point_->created_ms;
    snapshot.seqs = snapshot_point_->seqs;
    for (std::size_t d = 0; d < logs_.size(); ++d) {
      auto covers = logs_[d].covers_up_to(snapshot_point_->covered[d]);
      if (!covers.empty()) snapshot.covers[journals_[d].device()] = std::move(covers);
    }
    snapshot.ops = std::move(snapshot_ops_);
    auto created = model::Day::from_epoch_ms(static_cast<std::int64_t>(snapshot.created_ms));
    writer_.write_snapshot(created->text() + "-" + snapshot.author + std::string(sync::kSnapshotSuffix), snapshot);
  }

  std::string title(std::size_t min_words, std::size_t max_words) {
    const std::size_t words = min_words + random_.below(max_words - min_words + 1);
    std::string text;
    for (std::size_t i = 0; i < words; ++i) {
      if (i > 0) text += ' ';
      text += random_.pick(kWords);
    }
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
  }

  std::string note() {
    std::string text;
    const std::size_t sentences = 1 + random_.below(3);
    for (std::size_t i = 0; i < sentences; ++i) text += title(4, 12) + ". ";
    text.pop_back();
    return text;
  }

  model::Day day_from_now(std::int64_t low, std::int64_t high) {
    const auto days = static_cast<std::int64_t>(now_ms_ / (24 * 3'600'000ULL)) + random_.between(low, high);
    return *model::Day::from_epoch_days(days);
  }

  model::TimeOfDay time_of_day() {
    std::string text = std::to_string(7 + random_.below(14)) + ":" + (random_.chance(0.5) ? "00" : "30");
    if (text.size() == 4) text.insert(0, "0");
    return *model::TimeOfDay::parse(text);
  }

  model::Stage stage() {
    const double roll = random_.unit();
    return roll < 0.3 ? model::Stage::Captured : roll < 0.9 ? model::Stage::Ready : model::Stage::Reserved;
  }

  // A live element of `pool` for which `fits` holds, most likely a recent one, or nullptr.
  template <class T, class Fits>
  T* pick_live(std::deque<T>& pool, Fits fits) {
    if (pool.empty()) return nullptr;
    for (std::size_t i = 0; i < kPickTries; ++i) {
      T& candidate = pool[random_.recent(pool.size())];
      if (candidate.alive && fits(candidate)) return &candidate;
    }
    return nullptr;
  }
  LiveItem* pick_item() {
    return pick_live(items_, [](const LiveItem& item) { return item.kind != model::ItemKind::Section; });
  }
  LiveItem* pick_task() {
    return pick_live(items_, [](const LiveItem& item) { return item.kind == model::ItemKind::Task; });
  }
  LiveItem* pick_project() {
    return pick_live(items_, [](const LiveItem& item) { return item.kind == model::ItemKind::Plan; });
  }

  void add_item(ItemId id, model::ItemKind kind) {
    items_.push_back(LiveItem{std::move(id), kind});
    ++summary_.items_created;
  }

  void create_task() {
    ItemSpec spec{.title = title(2, 7), .stage = stage()};
    if (random_.chance(0.4)) spec.note = note();
    if (LiveItem* project = random_.chance(0.45) ? pick_project() : nullptr) {
      spec.plan = project->id;
      auto sections = sections_.find(project->id.text());
      if (sections != sections_.end() && random_.chance(0.5)) {
        spec.section = sections->second[random_.below(sections->second.size())];
      }
    } else if (!areas_.empty() && random_.chance(0.5)) {
      spec.area = areas_[random_.below(areas_.size())];
    }
    if (random_.chance(0.3)) {
      spec.planned_on = day_from_now(-2, 21);
      if (random_.chance(0.1)) spec.slot = model::Slot::Evening;
      if (random_.chance(0.25)) spec.alert_at = time_of_day();
    }
    if (random_.chance(0.12)) spec.due_on = day_from_now(1, 60);
    spec.focus = random_.chance(0.04);
    if (random_.chance(0.02)) spec.cycle = std::string(random_.pick(kCycles));
    add_item(fixture_->task(spec), model::ItemKind::Task);
  }

  void create_project() {
    ItemSpec spec{.title = title(2, 5), .stage = random_.chance(0.8) ? model::Stage::Ready : model::Stage::Reserved};
    if (random_.chance(0.5)) spec.note = note();
    if (!areas_.empty()) spec.area = areas_[random_.below(areas_.size())];
    if (random_.chance(0.3)) spec.due_on = day_from_now(7, 120);
    add_item(fixture_->project(spec), model::ItemKind::Plan);
  }

  void create_section() {
    LiveItem* project = pick_project();
    if (project == nullptr) return create_task();
    ItemId plan = project->id;  // the pool may grow below
    ItemId section = fixture_->section(plan, title(1, 3));
    sections_[plan.text()].push_back(section);
    add_item(std::move(section), model::ItemKind::Section);
  }

  void create_step() {
    LiveItem* task = pick_task();
    if (task == nullptr) return create_task();
    const bool done = random_.chance(0.2);
    steps_.push_back(LiveStep{fixture_->step(task->id, title(1, 5), done), done});
  }

  void attach() {
    LiveItem* item = pick_item();
    if (item == nullptr) return create_task();
    std::string content = note();
    fixture_->attach(item->id, title(1, 3) + ".pdf", random_.pick(kMimes), content);
  }

  void tag() {
    LiveItem* item = pick_item();
    if (item == nullptr || labels_.empty()) return create_task();
    fixture_->tag(item->id, labels_[random_.below(labels_.size())], random_.chance(0.85));
  }

  // The user empties the trash: the record goes for good.
  void remove() {
    if (!steps_.empty() && random_.chance(0.25)) {
      if (LiveStep* step = pick_live(steps_, [](const LiveStep&) { return true; })) {
        fixture_->journal().del("step", step->id.text());
        step->alive = false;
        ++summary_.deletes;
        return;
      }
    }
    LiveItem* item = pick_item();
    if (item == nullptr) return create_task();
    fixture_->journal().del("item", item->id.text());
    item->alive = false;
    ++summary_.deletes;
  }

  void update_step() {
    LiveStep* step = pick_live(steps_, [](const LiveStep&) { return true; });
    if (step == nullptr) return update_item();
    sync::Fields fields;
    if (random_.chance(0.8)) {
      step->done = !step->done;
      fields["done"] = step->done;
      fields["closed_at"] =
          step->done ? sync::Value(static_cast<std::int64_t>(fixture_->journal().now_ms())) : sync::Value(nullptr);
    } else {
      fields["title"] = title(1, 5);
    }
    fixture_->journal().set("step", step->id.text(), std::move(fields));
  }

  // Changes of one kind that the app writes as one operation with `updated_at`: two or three fields.
  void update_item() {
    LiveItem* item = pick_item();
    if (item == nullptr) return create_task();
    const ItemId id = item->id;
    const double roll = random_.unit();
    if (roll < 0.08) return fixture_->complete(id);
    if (roll < 0.10) return fixture_->drop(id);
    if (roll < 0.11) return fixture_->reopen(id);
    if (roll < 0.14) return fixture_->focus(id);
    if (roll < 0.16) return fixture_->update(id, {{"binned", random_.chance(0.8)}});
    sync::Fields fields = plain_fields(random_.chance(0.3) ? 2 : 1);
    if (journals_.size() > 1 && room_for(2) && random_.chance(kConcurrentEdit)) return concurrent_update(id, std::move(fields));
    fixture_->update(id, std::move(fields));
  }

  sync::Fields plain_fields(std::size_t count) {
    sync::Fields fields;
    while (fields.size() < count) {
      switch (random_.below(7)) {
        case 0: fields["title"] = title(2, 7); break;
        case 1: fields["note"] = random_.chance(0.1) ? std::string() : note(); break;
        case 2: fields["planned_on"] = random_.chance(0.15) ? sync::Value(nullptr) : sync::Value(day_from_now(0, 14).text()); break;
        case 3: fields["due_on"] = random_.chance(0.3) ? sync::Value(nullptr) : sync::Value(day_from_now(1, 45).text()); break;
        case 4: fields["stage"] = std::string(model::to_text(stage())); break;
        case 5: fields["slot"] = std::string(random_.chance(0.2) ? "evening" : "day"); break;
        default: fields["alert_at"] = random_.chance(0.3) ? sync::Value(nullptr) : sync::Value(time_of_day().text()); break;
      }
    }
    return fields;
  }

  // The same fields changed at the same moment on another device that has not seen the first change;
  // sometimes with the very same clock reading, so that only the device names decide.
  void concurrent_update(const ItemId& id, sync::Fields fields) {
    std::size_t other = random_.below(journals_.size() - 1);
    if (other >= device_) ++other;
    sync::Fields theirs;
    for (const auto& entry : fields) theirs[entry.first] = another_value_of(entry.first);
    fixture_->update(id, std::move(fields));
    at_device_time(other);
    if (random_.chance(0.5)) journals_[other].advance_to(journals_[device_].now_ms());
    fixture_->use(journals_[other]);
    fixture_->update(id, std::move(theirs));
    fixture_->use(journals_[device_]);
    flush(other);
    ++summary_.concurrent_edits;
  }

  sync::Value another_value_of(const std::string& field) {
    for (;;) {
      sync::Fields candidate = plain_fields(1);
      if (candidate.contains(field)) return candidate.begin()->second;
    }
  }

  const SyntheticOptions& options_;
  LibraryWriter writer_;
  Random random_;
  std::uint64_t now_ms_;  // the user's time, on the first device's clock
  std::uint64_t session_gap_ms_ = 0;
  std::size_t device_ = 0;  // the device in the user's hand

  std::deque<DeviceJournal> journals_;  // the fixture points into it: a deque never moves its elements
  std::vector<std::int64_t> skews_;
  std::vector<DeviceLog> logs_;
  std::optional<LibraryFixture> fixture_;
  std::uint64_t epoch_ = 0;
  std::uint64_t next_epoch_ops_ = 0;

  std::vector<model::DomainId> areas_;
  std::vector<model::LabelId> labels_;
  std::deque<LiveItem> items_;
  std::deque<LiveStep> steps_;
  std::unordered_map<std::string, std::vector<ItemId>> sections_;  // by project id

  std::optional<SnapshotPoint> snapshot_point_;
  std::vector<sync::Op> snapshot_ops_;
  SyntheticSummary summary_;
};

}  // namespace

SyntheticSummary write_synthetic_library(const std::filesystem::path& root, const SyntheticOptions& options) {
  if (options.devices == 0 || options.devices > kMaxDevices) {
    throw std::invalid_argument("synthetic library: between 1 and " + std::to_string(kMaxDevices) + " devices");
  }
  return Story(root, options).write();
}

}  // namespace elvarin::testing
