// The item operations, and how a batch of changes becomes the operations of one commit: a Set of
// `item` per new or changed item, of `step` per new or changed step, of `item_label` per link.
#include <map>
#include <string>
#include <vector>

#include "engine/state.hpp"

namespace elvarin::engine {
namespace {

constexpr std::string_view kItemEntity = "item";
constexpr std::string_view kStepEntity = "step";
constexpr std::string_view kItemLabelEntity = "item_label";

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

std::expected<std::string, EngineError> rank_after(const std::optional<std::string>& last) {
  auto rank = model::rank::between(last ? std::optional<std::string_view>(*last) : std::nullopt, std::nullopt);
  if (!rank) return fail(std::move(rank.error()));
  return std::move(*rank);
}

// The ranks a batch hands out: new items after the highest item rank of the projection, new steps
// after the last ranked step of their item, each after the one handed out before it.
class RankSource {
 public:
  explicit RankSource(const store::Store& store) : store_(store) {}

  std::expected<std::string, EngineError> next_item() {
    if (!item_known_) {
      auto highest = store_.max_item_rank();
      if (!highest) return fail(std::move(highest.error()));
      last_item_ = std::move(*highest);
      item_known_ = true;
    }
    auto rank = rank_after(last_item_);
    if (rank) last_item_ = *rank;
    return rank;
  }

  std::expected<std::string, EngineError> next_step(const model::ItemId& item) {
    auto last = last_step_.find(item.text());
    if (last == last_step_.end()) {
      auto steps = store_.list_steps(item);
      if (!steps) return fail(std::move(steps.error()));
      std::optional<std::string> highest;
      for (const auto& step : *steps) {
        if (!step.rank.empty()) highest = step.rank;
      }
      last = last_step_.emplace(item.text(), std::move(highest)).first;
    }
    auto rank = rank_after(last->second);
    if (rank) last->second = *rank;
    return rank;
  }

 private:
  const store::Store& store_;
  bool item_known_ = false;
  std::optional<std::string> last_item_;
  std::map<std::string, std::optional<std::string>, std::less<>> last_step_;
};

UnstampedOp set_op(std::string_view entity, std::string entity_id, sync::Fields fields) {
  return UnstampedOp{std::string(entity), std::move(entity_id), sync::Change::set(std::move(fields))};
}

// The operations of one change, appended to `ops`; an empty patch adds none.
struct OpsOfChange {
  RankSource& ranks;
  std::int64_t now;
  std::vector<UnstampedOp>& ops;

  std::expected<void, EngineError> operator()(ChangeBatch::Creation& creation) const {
    auto rank = ranks.next_item();
    if (!rank) return std::unexpected(rank.error());
    ops.push_back(
        set_op(kItemEntity, creation.id.text(), new_item_fields(creation.id, creation.item, std::move(*rank), now)));
    return {};
  }
  std::expected<void, EngineError> operator()(ChangeBatch::Update& update) const {
    if (update.patch.empty()) return {};
    auto fields = std::move(update.patch).take_fields();
    fields.insert_or_assign("updated_at", sync::Value(now));
    ops.push_back(set_op(kItemEntity, update.id.text(), std::move(fields)));
    return {};
  }
  std::expected<void, EngineError> operator()(ChangeBatch::NewStep& step) const {
    auto rank = ranks.next_step(step.item);
    if (!rank) return std::unexpected(rank.error());
    ops.push_back(set_op(kStepEntity, step.id.text(),
                         {{"done", false}, {"item_id", step.item.text()}, {"rank", std::move(*rank)},
                          {"title", std::move(step.title)}}));
    return {};
  }
  std::expected<void, EngineError> operator()(ChangeBatch::StepCheck& check) const {
    ops.push_back(set_op(kStepEntity, check.step.text(),
                         {{"closed_at", check.done ? sync::Value(now) : sync::Value(nullptr)}, {"done", check.done}}));
    return {};
  }
  std::expected<void, EngineError> operator()(ChangeBatch::StepRename& rename) const {
    ops.push_back(set_op(kStepEntity, rename.step.text(), {{"title", std::move(rename.title)}}));
    return {};
  }
  std::expected<void, EngineError> operator()(ChangeBatch::LabelLink& link) const {
    ops.push_back(set_op(kItemLabelEntity, link.item.text() + ":" + link.label.text(), {{"on", link.on}}));
    return {};
  }
};

}  // namespace

std::expected<void, EngineError> Engine::commit_batch(ChangeBatch batch) {
  for (const auto& change : batch.changes()) {
    const auto* update = std::get_if<ChangeBatch::Update>(&change);
    if (update == nullptr) continue;
    auto existing = state_->store.get_item(update->id);
    if (!existing) return fail(std::move(existing.error()));
    if (!*existing) return fail(NotFound{std::string(kItemEntity) + " " + update->id.text()});
  }
  RankSource ranks(state_->store);
  std::vector<UnstampedOp> ops;
  const OpsOfChange ops_of{ranks, state_->now_instant(), ops};
  for (auto& change : std::move(batch).take_changes()) {
    if (auto added = std::visit(ops_of, change); !added) return added;
  }
  return state_->commit(std::move(ops));
}

std::expected<model::ItemId, EngineError> Engine::create_item(const NewItem& item) {
  ChangeBatch batch;
  auto id = batch.create_item(item);
  if (auto committed = commit_batch(std::move(batch)); !committed) return std::unexpected(committed.error());
  return id;
}

std::expected<void, EngineError> Engine::update_item(const model::ItemId& id, ItemPatch patch) {
  ChangeBatch batch;
  batch.update_item(id, std::move(patch));
  return commit_batch(std::move(batch));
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
