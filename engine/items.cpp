// The item operations: each one is a single Set of the entity "item".
#include <string>
#include <vector>

#include "engine/state.hpp"

namespace elvarin::engine {
namespace {

constexpr std::string_view kItemEntity = "item";

sync::Fields new_item_fields(const model::ItemId& id, const NewItem& item, std::string rank, std::int64_t now) {
  return store::creation_fields(model::Item{.id = id,
                                            .kind = item.kind,
                                            .title = item.title,
                                            .note = item.note,
                                            .plan_id = item.plan_id,
                                            .section_id = item.section_id,
                                            .domain_id = item.domain_id,
                                            .stage = item.stage,
                                            .planned_on = item.planned_on,
                                            .slot = item.slot,
                                            .due_on = item.due_on,
                                            .alert_at = item.alert_at,
                                            .rank = std::move(rank),
                                            .created_at = now,
                                            .updated_at = now});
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

  auto fields = new_item_fields(id, item, std::move(*rank), state_->now_instant());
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
