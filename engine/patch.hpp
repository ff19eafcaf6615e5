// Descriptions of item changes: a new item, and a patch of the fields to change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/day.hpp"
#include "model/id.hpp"
#include "model/item.hpp"
#include "sync/value.hpp"

namespace elvarin::engine {

struct NewItem {
  model::ItemKind kind = model::ItemKind::Task;
  std::string title;
  std::string note;
  model::Stage stage = model::Stage::Captured;
  model::Slot slot = model::Slot::Day;
  std::optional<model::ItemId> plan_id;
  std::optional<model::ItemId> section_id;
  std::optional<model::DomainId> domain_id;
  std::optional<model::Day> planned_on;
  std::optional<model::Day> due_on;
  std::optional<model::TimeOfDay> alert_at;
};

// Field name -> JSON value, ordered by name; setting a field again replaces the earlier value.
class ItemPatch {
 public:
  ItemPatch& title(std::string text);
  ItemPatch& note(std::string text);
  ItemPatch& state(model::State state);
  ItemPatch& stage(model::Stage stage);
  ItemPatch& slot(model::Slot slot);
  ItemPatch& binned(bool binned);
  ItemPatch& planned_on(std::optional<model::Day> day);  // none writes null, which clears the field
  ItemPatch& due_on(std::optional<model::Day> day);
  ItemPatch& closed_at(std::optional<std::int64_t> ms);
  // The item's place and reminder; none writes null, which takes the item out of it.
  ItemPatch& plan_id(const std::optional<model::ItemId>& plan);
  ItemPatch& section_id(const std::optional<model::ItemId>& section);
  ItemPatch& domain_id(const std::optional<model::DomainId>& area);
  ItemPatch& alert_at(const std::optional<model::TimeOfDay>& time);
  ItemPatch& with(std::string name, std::string text);
  // Without it a string literal would pick the boolean overload.
  ItemPatch& with(std::string name, const char* text) { return with(std::move(name), std::string(text)); }
  ItemPatch& with(std::string name, bool flag);
  ItemPatch& with(std::string name, std::optional<model::Day> day);

  bool empty() const { return fields_.empty(); }
  const sync::Fields& fields() const { return fields_; }
  sync::Fields take_fields() && { return std::move(fields_); }

 private:
  sync::Fields fields_;
};

}  // namespace elvarin::engine
