#include "tests/support/fixture_library.hpp"

#include <array>
#include <stdexcept>
#include <utility>

#include "model/rank.hpp"
#include "sync/library.hpp"

namespace elvarin::testing {
namespace {

constexpr std::string_view kAreaGroup = "areas";
constexpr std::string_view kLabelGroup = "labels";
constexpr std::string_view kFocusGroup = "focus";
constexpr std::string_view kLooseGroup = "loose";

template <class IdType>
IdType parse_id(const std::string& text) {
  auto id = IdType::parse(text);
  if (!id) throw std::invalid_argument("not an identifier: " + text);
  return *id;
}

std::int64_t as_millis(std::uint64_t ms) { return static_cast<std::int64_t>(ms); }

// splitmix64: a small, well-mixed generator, so fixed ids look as random as real ones.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The hyphenated text of a version-7 UUID: 48 bits of time, 12 of rand_a, variant, 62 of rand_b.
std::string v7_text(std::uint64_t ms, std::uint16_t rand_a, std::uint64_t rand_b) {
  std::array<std::uint8_t, 16> bytes{};
  for (int i = 0; i < 6; ++i) bytes[i] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
  bytes[6] = static_cast<std::uint8_t>(0x70 | ((rand_a >> 8) & 0x0f));
  bytes[7] = static_cast<std::uint8_t>(rand_a);
  for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<std::uint8_t>(rand_b >> (8 * (7 - i)));
  bytes[8] = static_cast<std::uint8_t>(0x80 | (bytes[8] & 0x3f));
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0f];
  }
  return text;
}

// The sibling group of an item: its section, else its project, else its area, else the loose items.
std::string item_group(const ItemSpec& spec) {
  if (spec.section) return "in:" + spec.section->text();
  if (spec.plan) return "in:" + spec.plan->text();
  if (spec.area) return "in:" + spec.area->text();
  return std::string(kLooseGroup);
}

}  // namespace

sync::Op DeviceJournal::set(std::string_view entity, std::string_view entity_id, sync::Fields fields) {
  return stamp(entity, entity_id, sync::Change::set(std::move(fields)));
}

sync::Op DeviceJournal::del(std::string_view entity, std::string_view entity_id) {
  return stamp(entity, entity_id, sync::Change::del());
}

sync::Op DeviceJournal::stamp(std::string_view entity, std::string_view entity_id, sync::Change change) {
  ++last_seq_;
  sync::Op op;
  op.id = device() + "-" + std::to_string(last_seq_);
  op.device = device();
  op.seq = last_seq_;
  op.hlc = clock_.tick(now_ms_);
  op.entity = std::string(entity);
  op.entity_id = std::string(entity_id);
  op.change = std::move(change);
  pending_.push_back(op);
  return op;
}

std::vector<sync::Op> DeviceJournal::take() { return std::exchange(pending_, {}); }

IdSource random_ids() {
  return [](std::uint64_t) { return model::Uuid::new_v7().text(); };
}

IdSource fixed_ids(std::uint64_t seed) {
  constexpr std::uint16_t kLastSequence = 0x0fff;  // rand_a holds 12 bits
  return [seed, last_ms = std::uint64_t{0}, sequence = std::uint16_t{0},
          generated = std::uint64_t{0}](std::uint64_t now_ms) mutable {
    // As real generators do: count within one millisecond, and borrow the next one when the count is full.
    if (now_ms > last_ms) {
      last_ms = now_ms;
      sequence = 0;
    } else if (sequence == kLastSequence) {
      ++last_ms;
      sequence = 0;
    } else {
      ++sequence;
    }
    ++generated;
    return v7_text(last_ms, sequence, mix(seed ^ mix(generated)));
  };
}

model::Day day(std::string_view text) {
  auto parsed = model::Day::parse(text);
  if (!parsed) throw std::invalid_argument("not a day: " + std::string(text));
  return *parsed;
}

model::TimeOfDay time_of_day(std::string_view text) {
  auto parsed = model::TimeOfDay::parse(text);
  if (!parsed) throw std::invalid_argument("not a time of day: " + std::string(text));
  return *parsed;
}

LibraryFixture::LibraryFixture(DeviceJournal& journal, IdSource ids) : journal_(&journal), ids_(std::move(ids)) {}

std::string LibraryFixture::new_id() { return ids_(journal_->now_ms()); }

std::string LibraryFixture::next_rank(const std::string& group) {
  auto last = last_rank_.find(group);
  std::optional<std::string_view> low;
  if (last != last_rank_.end()) low = last->second;
  auto rank = model::rank::between(low, std::nullopt);
  if (!rank) throw std::logic_error("rank after " + std::string(low.value_or("")) + ": " + rank.error().message());
  last_rank_[group] = *rank;
  return *rank;
}

model::DomainId LibraryFixture::area(std::string_view title) {
  auto id = parse_id<model::DomainId>(new_id());
  journal_->set("domain", id.text(),
               {{"rank", next_rank(std::string(kAreaGroup))}, {"title", std::string(title)}, {"visible", true}});
  return id;
}

model::LabelId LibraryFixture::label(std::string_view title, std::optional<model::LabelId> parent) {
  auto id = parse_id<model::LabelId>(new_id());
  sync::Fields fields{{"rank", next_rank(std::string(kLabelGroup))}, {"title", std::string(title)}};
  if (parent) fields["parent_id"] = parent->text();
  journal_->set("label", id.text(), std::move(fields));
  return id;
}

model::ItemId LibraryFixture::project(const ItemSpec& spec) { return add_item(model::ItemKind::Plan, spec); }

model::ItemId LibraryFixture::task(const ItemSpec& spec) { return add_item(model::ItemKind::Task, spec); }

model::ItemId LibraryFixture::section(const model::ItemId& project, std::string_view title) {
  ItemSpec spec{.title = std::string(title), .plan = project};
  return add_item(model::ItemKind::Section, spec);
}

model::ItemId LibraryFixture::add_item(model::ItemKind kind, const ItemSpec& spec) {
  auto id = parse_id<model::ItemId>(new_id());
  const auto now = as_millis(journal_->now_ms());
  sync::Fields fields{
      {"binned", spec.binned},
      {"created_at", now},
      {"cycle_paused", false},
      {"kind", std::string(model::to_text(kind))},
      {"note", spec.note},
      {"rank", next_rank(item_group(spec))},
      {"slot", std::string(model::to_text(spec.slot))},
      {"stage", std::string(model::to_text(spec.stage))},
      {"state", std::string(model::to_text(spec.state))},
      {"title", spec.title},
      {"updated_at", now},
  };
  if (spec.plan) fields["plan_id"] = spec.plan->text();
  if (spec.section) fields["section_id"] = spec.section->text();
  if (spec.area) fields["domain_id"] = spec.area->text();
  if (spec.planned_on) fields["planned_on"] = spec.planned_on->text();
  if (spec.due_on) fields["due_on"] = spec.due_on->text();
  if (spec.alert_at) fields["alert_at"] = spec.alert_at->text();
  if (spec.focus) fields["focus_rank"] = next_rank(std::string(kFocusGroup));
  if (spec.state != model::State::Pending) fields["closed_at"] = now;
  if (spec.cycle) fields["cycle"] = *spec.cycle;
  journal_->set("item", id.text(), std::move(fields));
  return id;
}

model::StepId LibraryFixture::step(const model::ItemId& item, std::string_view title, bool done) {
  auto id = parse_id<model::StepId>(new_id());
  sync::Fields fields{{"done", done},
                      {"item_id", item.text()},
                      {"rank", next_rank("steps:" + item.text())},
                      {"title", std::string(title)}};
  if (done) fields["closed_at"] = as_millis(journal_->now_ms());
  journal_->set("step", id.text(), std::move(fields));
  return id;
}

void LibraryFixture::tag(const model::ItemId& item, const model::LabelId& label, bool on) {
  journal_->set("item_label", item.text() + ":" + label.text(), {{"on", on}});
}

std::string LibraryFixture::attach(const model::ItemId& item, std::string_view name, std::string_view mime,
                                   std::string_view content) {
  std::string id = new_id();
  journal_->set("attachment", id,
               {{"added_at", as_millis(journal_->now_ms())},
                {"hash", sync::sha256_hex(content)},
                {"item_id", item.text()},
                {"mime", std::string(mime)},
                {"name", std::string(name)},
                {"rank", next_rank("attachments:" + item.text())},
                {"size", static_cast<std::int64_t>(content.size())}});
  return id;
}

void LibraryFixture::update(const model::ItemId& item, sync::Fields fields) {
  fields["updated_at"] = as_millis(journal_->now_ms());
  journal_->set("item", item.text(), std::move(fields));
}

void LibraryFixture::complete(const model::ItemId& item) {
  update(item, {{"closed_at", as_millis(journal_->now_ms())}, {"state", std::string("done")}});
}

void LibraryFixture::drop(const model::ItemId& item) {
  update(item, {{"closed_at", as_millis(journal_->now_ms())}, {"state", std::string("dropped")}});
}

void LibraryFixture::reopen(const model::ItemId& item) {
  update(item, {{"closed_at", nullptr}, {"state", std::string("pending")}});
}

void LibraryFixture::trash(const model::ItemId& item) { update(item, {{"binned", true}}); }

void LibraryFixture::focus(const model::ItemId& item) {
  update(item, {{"focus_rank", next_rank(std::string(kFocusGroup))}});
}

}  // namespace elvarin::testing
