// create_items: many tasks, projects and sections in one call, with their places (project, section,
// area), labels and checklists. Every entry is checked before anything is written, and the call
// writes all of them in one commit.
#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "mcp/arguments.hpp"
#include "mcp/batch_arguments.hpp"
#include "mcp/tool_context.hpp"
#include "mcp/tool_schema.hpp"

namespace elvarin::mcp {
namespace {

constexpr std::string_view kItemsKey = "items";
constexpr std::size_t kRefTextMax = 64;

// What a later entry needs of an item it puts itself into: the kind, and a section's project.
struct Container {
  model::ItemId id;
  model::ItemKind kind;
  std::optional<model::ItemId> plan_id;
};

// The entries read so far, by their `ref`.
using Refs = std::map<std::string, Container, std::less<>>;

Read<model::ItemKind> kind_arg(const Json& entry) {
  const auto text = opt_text(entry, "kind", kEnumTextMax);
  if (!text) return std::unexpected(text.error());
  if (!*text) return model::ItemKind::Task;
  const auto kind = model::parse_item_kind(**text);
  if (!kind) return std::unexpected(std::string("kind must be one of: task, plan, section"));
  return *kind;
}

// `key` names an earlier entry by its ref, else an item by its id or id end.
Read<std::optional<Container>> container_arg(const store::Store& store, const Refs& refs, const Json& entry,
                                             std::string_view key) {
  const auto text = opt_text(entry, key, kPlanIdTextMax);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::nullopt;
  if (const auto ref = refs.find(**text); ref != refs.end()) return ref->second;
  const auto id = item_id(store, **text);
  if (!id) return std::unexpected(id.error());
  const auto item = store.get_item(*id);
  if (!item) return std::unexpected(store_error(item.error()));
  if (!*item) return std::unexpected(item_not_found(*id));
  return Container{*id, (*item)->kind, (*item)->plan_id};
}

// Where the entry goes: its project and section, checked against each other and against its kind.
struct Place {
  std::optional<model::ItemId> plan;
  std::optional<model::ItemId> section;
};

Read<Place> place_of(model::ItemKind kind, const std::optional<Container>& plan,
                     const std::optional<Container>& section, bool has_area) {
  if (plan && plan->kind != model::ItemKind::Plan) {
    return std::unexpected(std::string("plan does not designate a project"));
  }
  if (section && section->kind != model::ItemKind::Section) {
    return std::unexpected(std::string("section does not designate a section"));
  }
  if (section && plan && section->plan_id != plan->id) {
    return std::unexpected(std::string("section belongs to another project than plan"));
  }
  Place place;
  if (plan) place.plan = plan->id;
  if (section) {
    place.section = section->id;
    place.plan = section->plan_id;
  }
  if (kind == model::ItemKind::Plan && (plan || section)) {
    return std::unexpected(std::string("a project cannot be inside another project: give it an area instead"));
  }
  if (kind == model::ItemKind::Section && section) {
    return std::unexpected(std::string("a section cannot be inside another section"));
  }
  if (kind == model::ItemKind::Section && !place.plan) return std::unexpected(std::string("a section needs a plan"));
  if (has_area && place.plan) {
    return std::unexpected(std::string("an item in a project follows the project's area: give plan or area, not both"));
  }
  return place;
}

// One entry, read and checked: the new item, its labels and its steps.
struct Creation {
  engine::NewItem item;
  std::vector<model::LabelId> labels;
  std::vector<std::string> steps;
  std::optional<std::string> ref;
};

Read<Creation> creation_arg(const store::Store& store, const Refs& refs,
                            const Json& entry) {
  Creation creation;
  engine::NewItem& item = creation.item;
  const auto title = title_arg(entry, true);
  if (!title) return std::unexpected(title.error());
  item.title = **title;
  const auto kind = kind_arg(entry);
  if (!kind) return std::unexpected(kind.error());
  item.kind = *kind;
  const auto note = opt_text(entry, "note", kNoteMax);
  if (!note) return std::unexpected(note.error());
  item.note = note->value_or("");
  const auto stage_text = opt_text(entry, "stage", kEnumTextMax);
  if (!stage_text) return std::unexpected(stage_text.error());
  std::optional<model::Stage> stage;
  if (*stage_text) {
    const auto parsed = parse_stage(**stage_text);
    if (!parsed) return std::unexpected(parsed.error());
    stage = *parsed;
  }
  const auto planned_on = day_arg(entry, "planned_on");
  if (!planned_on) return std::unexpected(planned_on.error());
  item.planned_on = planned_on->value_or(std::nullopt);
  const auto due_on = day_arg(entry, "due_on");
  if (!due_on) return std::unexpected(due_on.error());
  item.due_on = due_on->value_or(std::nullopt);
  const auto evening = bool_arg(entry, "evening");
  if (!evening) return std::unexpected(evening.error());
  item.slot = evening->value_or(false) ? model::Slot::Evening : model::Slot::Day;
  const auto reminder = reminder_arg(entry);
  if (!reminder) return std::unexpected(reminder.error());
  item.alert_at = reminder->value_or(std::nullopt);
  // A reminder rings on the planned day; without one it would never ring.
  if (item.alert_at && !item.planned_on) return std::unexpected(std::string("reminder needs planned_on"));

  const auto plan = container_arg(store, refs, entry, "plan");
  if (!plan) return std::unexpected(plan.error());
  const auto section = container_arg(store, refs, entry, "section");
  if (!section) return std::unexpected(section.error());
  const auto area_text = opt_text(entry, "area", kNameTextMax);
  if (!area_text) return std::unexpected(area_text.error());
  const auto place = place_of(item.kind, *plan, *section, area_text->has_value());
  if (!place) return std::unexpected(place.error());
  item.plan_id = place->plan;
  item.section_id = place->section;
  if (*area_text) {
    const auto area = area_named(store, **area_text);
    if (!area) return std::unexpected(area.error());
    item.domain_id = *area;
  }

  const auto labels = names_arg(entry, "labels", kMostNamesPerEntry);
  if (!labels) return std::unexpected(labels.error());
  for (const auto& name : *labels) {
    const auto label = label_named(store, name);
    if (!label) return std::unexpected(label.error());
    if (std::ranges::find(creation.labels, *label) == creation.labels.end()) creation.labels.push_back(*label);
  }
  auto steps = titles_arg(entry, "steps", kMostStepsPerEntry);
  if (!steps) return std::unexpected(steps.error());
  creation.steps = std::move(*steps);
  auto ref = opt_text(entry, "ref", kRefTextMax);
  if (!ref) return std::unexpected(ref.error());
  if (*ref && refs.contains(**ref)) {
    return std::unexpected("ref \u201C" + **ref + "\u201D is given to an earlier entry");
  }
  creation.ref = std::move(*ref);

  // A project that is not ready hides its tasks from Today and Anytime, and an item put somewhere is
  // meant to show there; other items follow create_item: dated ones are ready, the rest in the inbox.
  const bool placed = item.kind == model::ItemKind::Plan || item.plan_id || item.domain_id;
  const bool dated = item.planned_on || item.due_on;
  item.stage = stage.value_or(placed || dated ? model::Stage::Ready : model::Stage::Captured);
  return creation;
}

}  // namespace

ToolOutcome create_items(engine::Engine& engine, const Json& arguments) {
  const store::Store& store = engine.store();
  const auto entries = entries_arg(arguments, kItemsKey);
  if (!entries) return std::unexpected(entries.error());

  engine::ChangeBatch batch;
  std::vector<model::ItemId> created;
  Refs refs;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    auto creation = creation_arg(store, refs, *(*entries)[i]);
    if (!creation) return std::unexpected(at_entry(kItemsKey, i, creation.error()));
    const model::ItemKind kind = creation->item.kind;
    const std::optional<model::ItemId> plan = creation->item.plan_id;
    const model::ItemId id = batch.create_item(std::move(creation->item));
    for (auto& step : creation->steps) batch.add_step(id, std::move(step));
    for (const auto& label : creation->labels) batch.link_label(id, label, true);
    if (creation->ref) refs.emplace(std::move(*creation->ref), Container{id, kind, plan});
    created.push_back(id);
  }
  if (auto committed = engine.commit_batch(std::move(batch)); !committed) {
    return std::unexpected(engine_error(committed.error()));
  }
  return items_in_full(store, created);
}

Json create_items_definition() {
  const Json entry = object_schema(
      {{"title", title_property()},
       {"kind", {{"type", "string"}, {"enum", {"task", "plan", "section"}},
                 {"description", "task (default), plan (a project) or section (a heading inside a project)."}}},
       {"note", note_property()},
       {"stage", stage_property()},
       {"planned_on", date_or_null_property("Day the item is planned for (shows in Today that day)")},
       {"due_on", date_or_null_property("Deadline")},
       {"evening", typed("boolean", "Plan it for the evening part of the day.")},
       {"reminder", {{"type", "string"}, {"pattern", R"(^\d{2}:\d{2}$)"},
                     {"description", "Reminder time on the planned day, HH:MM (needs planned_on)."}}},
       {"plan", typed("string", "Project to put it in: id, last characters, or the ref of an earlier entry.")},
       {"section", typed("string", "Section of a project to put it in (its project follows): id, last characters, "
                                   "or the ref of an earlier entry.")},
       {"area", typed("string", "Area to put it in (id or exact title); an item in a project follows the project's "
                                "area instead.")},
       {"labels", {{"type", "array"}, {"items", typed("string")}, {"maxItems", kMostNamesPerEntry},
                   {"description", "Existing labels to put on it (ids or exact titles)."}}},
       {"steps", {{"type", "array"}, {"items", title_property()}, {"maxItems", kMostStepsPerEntry},
                  {"description", "Checklist steps, in order."}}},
       {"ref", {{"type", "string"}, {"minLength", 1}, {"maxLength", kRefTextMax},
                {"description", "A name for this entry that later entries can give as plan or section."}}}},
      {"title"});
  return tool_definition({
      "create_items",
      "Create many items at once",
      "Creates 1 to 50 tasks, projects or sections in one change, each with its project, section, area, labels "
      "and checklist steps. Use it for several items at once, for a new project with its sections and tasks (give "
      "the project a `ref` and name that ref as `plan` in the later entries), or for an item that starts in a "
      "project or an area or with labels. Without `stage`, a project and an item given a project or an area are "
      "ready; other items are as with create_item. Nothing is created if any entry is refused. Returns each item "
      "as get_item shows it.",
      {{"items", {{"type", "array"}, {"minItems", 1}, {"maxItems", kMostEntries}, {"items", entry}}}},
      {"items"},
      write_hints(false, false),
  });
}

}  // namespace elvarin::mcp
