// The operations the app writes while a user builds up a library: areas, labels, projects with their
// sections, tasks with every field, checklist steps, label links and attachments. Tests, the demo
// library and the benchmark's generator build on it; LibraryWriter puts the operations into segments.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/day.hpp"
#include "model/id.hpp"
#include "model/item.hpp"
#include "sync/hlc.hpp"
#include "sync/journal.hpp"

namespace elvarin::testing {

// One device's journal as the app stamps it: sequence numbers from 1 and clocks from an HlcClock driven
// by a wall clock that the caller moves forward (the user's pace between two actions).
class DeviceJournal {
 public:
  DeviceJournal(std::string device, std::uint64_t now_ms) : clock_(std::move(device)), now_ms_(now_ms) {}

  const std::string& device() const { return clock_.device(); }
  std::uint64_t now_ms() const { return now_ms_; }
  std::uint64_t last_seq() const { return last_seq_; }
  void advance(std::uint64_t ms) { now_ms_ += ms; }
  // Moves the wall clock to `ms`; a time before the current one leaves it where it is.
  void advance_to(std::uint64_t ms) { now_ms_ = std::max(now_ms_, ms); }

  // Stamps one operation at the current time, keeps it for `take` and returns a copy.
  sync::Op set(std::string_view entity, std::string_view entity_id, sync::Fields fields);
  sync::Op del(std::string_view entity, std::string_view entity_id);

  // The operations stamped since the previous call, in order.
  std::vector<sync::Op> take();

 private:
  sync::Op stamp(std::string_view entity, std::string_view entity_id, sync::Change change);

  sync::HlcClock clock_;
  std::uint64_t now_ms_;
  std::uint64_t last_seq_ = 0;
  std::vector<sync::Op> pending_;
};

// Makes the text of a new identifier created at `now_ms`.
using IdSource = std::function<std::string(std::uint64_t now_ms)>;
// Fresh version-7 ids (model::Uuid::new_v7).
IdSource random_ids();
// Version-7 ids whose time part is `now_ms` (or just above, for more than 4096 ids in one millisecond)
// and whose other bits come from a counter and a generator seeded with `seed`: the same sequence on
// every run, strictly increasing whatever the times given.
IdSource fixed_ids(std::uint64_t seed);

// A day ("2026-12-21") or a time of day ("09:15") from its text; throws std::invalid_argument for any
// other text (test code).
model::Day day(std::string_view text);
model::TimeOfDay time_of_day(std::string_view text);

// A task or a project. Fields that are absent are not written, as the app does for a new item.
// Every member has a default so that callers can name only what they need.
struct ItemSpec {
  std::string title{};
  std::string note{};
  model::Stage stage = model::Stage::Captured;
  std::optional<model::ItemId> plan{};
  std::optional<model::ItemId> section{};
  std::optional<model::DomainId> area{};
  std::optional<model::Day> planned_on{};
  model::Slot slot = model::Slot::Day;
  std::optional<model::Day> due_on{};
  std::optional<model::TimeOfDay> alert_at{};
  bool focus = false;  // placed at the end of the day's focus list (`focus_rank`)
  model::State state = model::State::Pending;  // a closed item also gets `closed_at`
  bool binned = false;
  std::optional<std::string> cycle{};  // the app's repetition rule, opaque here
};

// Writes the app's operations for each record through one DeviceJournal. Ranks follow model::rank::between:
// each new record goes after its last sibling (areas, labels, the items of one container, the steps and
// attachments of one item, the focus list). Times are the journal's current time.
class LibraryFixture {
 public:
  explicit LibraryFixture(DeviceJournal& journal, IdSource ids = random_ids());

  DeviceJournal& journal() { return *journal_; }
  // Goes on writing through another device, as a user who picks up their phone: ranks continue
  // after what the library already holds.
  void use(DeviceJournal& journal) { journal_ = &journal; }

  model::DomainId area(std::string_view title);
  model::LabelId label(std::string_view title, std::optional<model::LabelId> parent = std::nullopt);
  // A project's tasks show in today, upcoming and anytime only while its stage is ready.
  model::ItemId project(const ItemSpec& spec);
  model::ItemId section(const model::ItemId& project, std::string_view title);
  model::ItemId task(const ItemSpec& spec);
  model::StepId step(const model::ItemId& item, std::string_view title, bool done = false);
  // item_label "<item>:<label>" with "on" true, or false to take the label off.
  void tag(const model::ItemId& item, const model::LabelId& label, bool on = true);
  // The attachment's `size` and `hash` are those of `content`; returns its id.
  std::string attach(const model::ItemId& item, std::string_view name, std::string_view mime,
                     std::string_view content);

  // Later changes of an item: one Set of the given fields with `updated_at` now.
  void update(const model::ItemId& item, sync::Fields fields);
  void complete(const model::ItemId& item);
  void drop(const model::ItemId& item);
  void reopen(const model::ItemId& item);
  void trash(const model::ItemId& item);
  // Puts the item at the end of the day's focus list.
  void focus(const model::ItemId& item);

 private:
  model::ItemId add_item(model::ItemKind kind, const ItemSpec& spec);
  // A rank after the last one handed out in `group`.
  std::string next_rank(const std::string& group);
  std::string new_id();

  DeviceJournal* journal_;
  IdSource ids_;
  std::map<std::string, std::string, std::less<>> last_rank_;  // sibling group -> last rank
};

}  // namespace elvarin::testing
