#include "engine/patch.hpp"

namespace elvarin::engine {
namespace {

// The text form of a day, an id or a time of day, or null.
template <class Value>
sync::Value text_or_null(const std::optional<Value>& value) {
  if (!value) return nullptr;
  return value->text();
}

}  // namespace

ItemPatch& ItemPatch::title(std::string text) { return with("title", std::move(text)); }
ItemPatch& ItemPatch::note(std::string text) { return with("note", std::move(text)); }
ItemPatch& ItemPatch::state(model::State state) { return with("state", std::string(model::to_text(state))); }
ItemPatch& ItemPatch::stage(model::Stage stage) { return with("stage", std::string(model::to_text(stage))); }
ItemPatch& ItemPatch::slot(model::Slot slot) { return with("slot", std::string(model::to_text(slot))); }
ItemPatch& ItemPatch::binned(bool binned) { return with("binned", binned); }
ItemPatch& ItemPatch::planned_on(std::optional<model::Day> day) { return with("planned_on", day); }
ItemPatch& ItemPatch::due_on(std::optional<model::Day> day) { return with("due_on", day); }

ItemPatch& ItemPatch::closed_at(std::optional<std::int64_t> ms) {
  fields_.insert_or_assign("closed_at", ms ? sync::Value(*ms) : sync::Value(nullptr));
  return *this;
}

ItemPatch& ItemPatch::plan_id(const std::optional<model::ItemId>& plan) {
  fields_.insert_or_assign("plan_id", text_or_null(plan));
  return *this;
}

ItemPatch& ItemPatch::section_id(const std::optional<model::ItemId>& section) {
  fields_.insert_or_assign("section_id", text_or_null(section));
  return *this;
}

ItemPatch& ItemPatch::domain_id(const std::optional<model::DomainId>& area) {
  fields_.insert_or_assign("domain_id", text_or_null(area));
  return *this;
}

ItemPatch& ItemPatch::alert_at(const std::optional<model::TimeOfDay>& time) {
  fields_.insert_or_assign("alert_at", text_or_null(time));
  return *this;
}

ItemPatch& ItemPatch::with(std::string name, std::string text) {
  fields_.insert_or_assign(std::move(name), sync::Value(std::move(text)));
  return *this;
}

ItemPatch& ItemPatch::with(std::string name, bool flag) {
  fields_.insert_or_assign(std::move(name), sync::Value(flag));
  return *this;
}

ItemPatch& ItemPatch::with(std::string name, std::optional<model::Day> day) {
  fields_.insert_or_assign(std::move(name), text_or_null(day));
  return *this;
}

}  // namespace elvarin::engine
