// The item operations: each one is a single Set of the entity "item".
#include <string>
#include <vector>

#include "engine/state.hpp"

namespace elvarin::engine {
namespace {

constexpr std::string_view kItemEntity = "item";

// An absent value writes no field at all, not a null.
template <class Id>
void put_id(sync::Fields& fields, std::string_view name, const std::optional<Id>& id) {
  if (id) fields.insert_or_assign(std::string(name), id->text());
}

sync::Fields new_item_fields(const NewItem& item, std::string rank, std::int64_t now) {
  sync::Fields fields{
      {"kind", std::string(model::to_text(item.kind))},
      {"title", item.title},
      {"note", item.note},
      {"state", std::string(model::to_text(model::State::Pending))},
      {"binned", false},
      {"stage", std::string(model::to_text(item.stage))},
      {"slot", std::string(model::to_text(item.slot))},
      {"rank", std::move(rank)},
      {"created_at", now},
      {"updated_at", now},
      {"cycle_paused", false},
  };
  put_id(fields, "plan_id", item.plan_id);
  put_id(fields, "section_id", item.section_id);
  put_id(fields, "domain_id", item.domain_id);
  if (item.planned_on) fields.insert_or_assign("planned_on", item.planned_on->text());
  if (item.due_on) fields.insert_or_assign("due_on", item.due_on->text());
  if (item.alert_at) fields.insert_or_assign("alert_at", item.alert_at->text());
  return fields;
}

std::vector<UnstampedOp> one_item_set(const model::ItemId& id, sync::Fields fields) {
  std::vector<UnstampedOp> ops;
  ops.push_back(UnstampedOp{std::string(kItemEntity), id.text(), sync::Change::set(std::move(fields))});
  return ops;
}

}  // namespace

std::expected<model::ItemId, EngineError> Engine::create_item(const NewItem& item) {
  auto id = model::ItemId::new_v7();
  auto last_rank = state_->store.max_item_rank();
  if (!last_rank) return fail(std::move(last_rank.error()));
  auto rank = model::rank::between(last_rank->has_value() ? std::optional<std::string_view>(**last_rank) : std::nullopt,
                                   std::nullopt);
  if (!rank) return fail(std::move(rank.error()));

  auto fields = new_item_fields(item, std::move(*rank), state_->now_instant());
  if (auto committed = state_->commit(one_item_set(id, std::move(fields))); !committed) {
    return std::unexpected(committed.error());
  }
  return id;
}

std::expected<void, EngineError> Engine::update_item(const model::ItemId& id, ItemPatch patch) {
  auto existing = state_->store.get_item(id);
  if (!existing) return fail(std::move(existing.error()));
  if (!*existing) return fail(NotFound{std::string(kItemEntity) + " " + id.text()});
  if (patch.empty()) return {};

  auto fields = std::move(patch).take_fields();
  fields.insert_or_assign("updated_at", sync::Value(state_->now_instant()));
  return state_->commit(one_item_set(id, std::move(fields)));
}

std::expected<void, EngineError> Engine::complete(const model::ItemId& id) {
  auto now = state_->now_instant();
  return update_item(id, ItemPatch().state(model::State::Done).closed_at(now));
}

std::expected<void, EngineError> Engine::drop_item(const model::ItemId& id) {
  auto now = state_->now_instant();
  return update_item(id, ItemPatch().state(model::State::Dropped).closed_at(now));
}

std::expected<void, EngineError> Engine::reopen(const model::ItemId& id) {
  return update_item(id, ItemPatch().state(model::State::Pending).closed_at(std::nullopt));
}

}  // namespace elvarin::engine
