#include "engine/patch.hpp"

namespace elvarin::engine {
namespace {

sync::Value day_value(const std::optional<model::Day>& day) {
  if (!day) return nullptr;
  return day->text();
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

ItemPatch& ItemPatch::with(std::string name, std::string text) {
  fields_.insert_or_assign(std::move(name), sync::Value(std::move(text)));
  return *this;
}

ItemPatch& ItemPatch::with(std::string name, bool flag) {
  fields_.insert_or_assign(std::move(name), sync::Value(flag));
  return *this;
}

ItemPatch& ItemPatch::with(std::string name, std::optional<model::Day> day) {
  fields_.insert_or_assign(std::move(name), day_value(day));
  return *this;
}

}  // namespace elvarin::engine
