#include "engine/batch.hpp"

namespace elvarin::engine {

model::ItemId ChangeBatch::create_item(NewItem item) {
  auto id = model::ItemId::new_v7();
  changes_.emplace_back(Creation{id, std::move(item)});
  return id;
}

void ChangeBatch::update_item(const model::ItemId& id, ItemPatch patch) {
  changes_.emplace_back(Update{id, std::move(patch)});
}

model::StepId ChangeBatch::add_step(const model::ItemId& item, std::string title) {
  auto id = model::StepId::new_v7();
  changes_.emplace_back(NewStep{id, item, std::move(title)});
  return id;
}

void ChangeBatch::check_step(const model::StepId& step, bool done) { changes_.emplace_back(StepCheck{step, done}); }

void ChangeBatch::rename_step(const model::StepId& step, std::string title) {
  changes_.emplace_back(StepRename{step, std::move(title)});
}

void ChangeBatch::link_label(const model::ItemId& item, const model::LabelId& label, bool on) {
  changes_.emplace_back(LabelLink{item, label, on});
}

}  // namespace elvarin::engine
