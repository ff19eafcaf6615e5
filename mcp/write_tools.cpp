// Write tools of one item each. Each validates every argument first and then makes exactly one engine call,
// so a bad argument never changes the library; the result is read back from the projection.
#include <algorithm>
#include <array>
#include <utility>

#include "mcp/arguments.hpp"
#include "mcp/tool_context.hpp"

namespace elvarin::mcp {
namespace {

model::Slot slot_for(bool evening) { return evening ? model::Slot::Evening : model::Slot::Day; }

// `kind`: a task when absent or null; only the two kinds an agent may create.
Read<model::ItemKind> kind_arg(const Json& arguments) {
  const auto text = opt_text(arguments, "kind", kEnumTextMax);
  if (!text) return std::unexpected(text.error());
  if (!*text || **text == "task") return model::ItemKind::Task;
  if (**text == "plan") return model::ItemKind::Plan;
  return std::unexpected(std::string("kind must be one of: task, plan"));
}

Read<std::optional<model::Stage>> stage_arg(const Json& arguments) {
  const auto text = opt_text(arguments, "stage", kEnumTextMax);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::nullopt;
  const auto stage = parse_stage(**text);
  if (!stage) return std::unexpected(stage.error());
  return *stage;
}

// `plan_id`: nothing when absent or null, else the id of an existing project.
Read<std::optional<model::ItemId>> plan_arg(const store::Store& store, const Json& arguments) {
  const auto text = opt_text(arguments, "plan_id", kPlanIdTextMax);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::nullopt;
  const auto id = item_id(store, **text);
  if (!id) return std::unexpected(id.error());
  const auto plan = store.get_item(*id);
  if (!plan) return std::unexpected(store_error(plan.error()));
  if (!*plan || (*plan)->kind != model::ItemKind::Plan) {
    return std::unexpected(std::string("plan_id does not designate a project"));
  }
  return *id;
}

// The item as the projection now holds it: the engine applied the change when it committed it.
ToolOutcome written(engine::Engine& engine, const model::ItemId& id) {
  const auto item = engine.store().get_item(id);
  if (!item) return std::unexpected(store_error(item.error()));
  if (!*item) return std::unexpected(item_not_found(id));
  Json result = summary(**item);
  result[kDataNoticeKey] = kDataNotice;
  return result;
}

ToolOutcome written_after(engine::Engine& engine, const std::expected<void, engine::EngineError>& change,
                          const model::ItemId& id) {
  if (!change) return std::unexpected(engine_error(change.error()));
  return written(engine, id);
}

using StateChange = std::expected<void, engine::EngineError> (engine::Engine::*)(const model::ItemId&);

constexpr std::array<std::pair<std::string_view, StateChange>, 3> kStateChanges{{
    {"done", &engine::Engine::complete},
    {"dropped", &engine::Engine::drop_item},
    {"pending", &engine::Engine::reopen},
}};

}  // namespace

Read<void> item_fields_arg(const Json& arguments, engine::ItemPatch& patch) {
  const auto title = title_arg(arguments, false);
  if (!title) return std::unexpected(title.error());
  if (*title) patch.title(**title);
  const auto note = opt_text(arguments, "note", kNoteMax);
  if (!note) return std::unexpected(note.error());
  if (*note) patch.note(**note);
  const auto stage = stage_arg(arguments);
  if (!stage) return std::unexpected(stage.error());
  if (*stage) patch.stage(**stage);
  const auto planned_on = day_arg(arguments, "planned_on");
  if (!planned_on) return std::unexpected(planned_on.error());
  if (*planned_on) patch.planned_on(**planned_on);
  const auto due_on = day_arg(arguments, "due_on");
  if (!due_on) return std::unexpected(due_on.error());
  if (*due_on) patch.due_on(**due_on);
  const auto evening = bool_arg(arguments, "evening");
  if (!evening) return std::unexpected(evening.error());
  if (*evening) patch.slot(slot_for(**evening));
  return {};
}

ToolOutcome create_item(engine::Engine& engine, const Json& arguments) {
  const auto title = title_arg(arguments, true);
  if (!title) return std::unexpected(title.error());
  const auto kind = kind_arg(arguments);
  if (!kind) return std::unexpected(kind.error());
  const auto planned_on = day_arg(arguments, "planned_on");
  if (!planned_on) return std::unexpected(planned_on.error());
  const auto due_on = day_arg(arguments, "due_on");
  if (!due_on) return std::unexpected(due_on.error());
  const auto note = opt_text(arguments, "note", kNoteMax);
  if (!note) return std::unexpected(note.error());
  const auto stage = stage_arg(arguments);
  if (!stage) return std::unexpected(stage.error());
  const auto evening = bool_arg(arguments, "evening");
  if (!evening) return std::unexpected(evening.error());
  const auto plan = plan_arg(engine.store(), arguments);
  if (!plan) return std::unexpected(plan.error());

  engine::NewItem item;
  item.kind = *kind;
  item.title = **title;
  item.note = note->value_or("");
  item.planned_on = planned_on->value_or(std::nullopt);
  item.due_on = due_on->value_or(std::nullopt);
  // Without a stage, a dated item is ready and an undated one lands in the inbox.
  const bool dated = item.planned_on || item.due_on;
  item.stage = stage->value_or(dated ? model::Stage::Ready : model::Stage::Captured);
  item.slot = slot_for(evening->value_or(false));
  item.plan_id = *plan;

  const auto id = engine.create_item(item);
  if (!id) return std::unexpected(engine_error(id.error()));
  return written(engine, *id);
}

ToolOutcome update_item(engine::Engine& engine, const Json& arguments) {
  const auto id = item_id_arg(engine.store(), arguments);
  if (!id) return std::unexpected(id.error());
  engine::ItemPatch patch;
  if (auto read = item_fields_arg(arguments, patch); !read) return std::unexpected(read.error());

  if (patch.empty()) return std::unexpected(std::string("nothing to change: give at least one field besides id"));
  return written_after(engine, engine.update_item(*id, std::move(patch)), *id);
}

ToolOutcome set_state(engine::Engine& engine, const Json& arguments) {
  const auto id = item_id_arg(engine.store(), arguments);
  if (!id) return std::unexpected(id.error());
  const auto state = text_arg(arguments, "state");
  if (!state) return std::unexpected(state.error());
  const auto change = std::ranges::find(kStateChanges, *state, &std::pair<std::string_view, StateChange>::first);
  if (change == kStateChanges.end()) {
    return std::unexpected(std::string("state must be one of: done, dropped, pending"));
  }
  return written_after(engine, (engine.*(change->second))(*id), *id);
}

ToolOutcome set_trashed(engine::Engine& engine, const Json& arguments) {
  const auto id = item_id_arg(engine.store(), arguments);
  if (!id) return std::unexpected(id.error());
  const auto trashed = bool_arg(arguments, "trashed");
  if (!trashed) return std::unexpected(trashed.error());
  if (!*trashed) return std::unexpected(std::string("missing or invalid argument: trashed (boolean expected)"));
  engine::ItemPatch patch;
  patch.binned(**trashed);
  return written_after(engine, engine.update_item(*id, std::move(patch)), *id);
}

}  // namespace elvarin::mcp
