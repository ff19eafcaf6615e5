// edit_items: changes to many items in one call: their fields, state and trash flag, moves between
// projects, sections and areas, labels and checklist steps. Every entry is checked before anything
// is written, and the call writes all of them in one commit.
#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "mcp/arguments.hpp"
#include "mcp/batch_arguments.hpp"
#include "mcp/tool_context.hpp"
#include "mcp/tool_schema.hpp"

namespace elvarin::mcp {
namespace {

constexpr std::string_view kEditsKey = "edits";

// The lists an entry may hold: with all of them absent or empty and no field to change, the entry
// has nothing to change.
constexpr std::string_view kLists[] = {"add_labels",  "remove_labels", "add_steps",
                                       "check_steps", "uncheck_steps", "rename_steps"};

// A target that the agent may also clear: absent (keep), null (clear), or a value.
template <class T>
using Target = std::optional<std::optional<T>>;

Read<Target<model::Item>> item_target(const store::Store& store, const Json& entry, std::string_view key) {
  const auto member = entry.find(key);
  if (member == entry.end()) return Target<model::Item>{};
  if (member->is_null()) return Target<model::Item>(std::in_place, std::nullopt);
  const auto text = opt_text(entry, key, kPlanIdTextMax);
  if (!text) return std::unexpected(text.error());
  const auto id = item_id(store, **text);
  if (!id) return std::unexpected(id.error());
  auto item = store.get_item(*id);
  if (!item) return std::unexpected(store_error(item.error()));
  if (!*item) return std::unexpected(item_not_found(*id));
  return Target<model::Item>(std::in_place, std::move(**item));
}

Read<Target<model::DomainId>> area_target(const store::Store& store, const Json& entry) {
  const auto member = entry.find("area");
  if (member == entry.end()) return Target<model::DomainId>{};
  if (member->is_null()) return Target<model::DomainId>(std::in_place, std::nullopt);
  const auto text = opt_text(entry, "area", kNameTextMax);
  if (!text) return std::unexpected(text.error());
  const auto area = area_named(store, **text);
  if (!area) return std::unexpected(area.error());
  return Target<model::DomainId>(std::in_place, *area);
}

// The fields of a move into a project, a section or an area, or out of them. A project moves only
// between areas and a section stays in its project; into a project, the item leaves its area and its
// section unless a section of that project is given; into an area, it leaves its project.
Read<void> move(const model::Item& item, const Target<model::Item>& plan, const Target<model::Item>& section,
                const Target<model::DomainId>& area, engine::ItemPatch& patch) {
  if (!plan && !section && !area) return {};
  if (item.kind == model::ItemKind::Section) return std::unexpected(std::string("a section does not move"));
  if (item.kind == model::ItemKind::Plan && (plan || section)) {
    return std::unexpected(std::string("a project moves only between areas"));
  }
  if (plan && *plan && (*plan)->kind != model::ItemKind::Plan) {
    return std::unexpected(std::string("plan does not designate a project"));
  }
  if (section && *section && (*section)->kind != model::ItemKind::Section) {
    return std::unexpected(std::string("section does not designate a section"));
  }
  const bool into_plan = (plan && *plan) || (section && *section);
  if (into_plan && area && *area) return std::unexpected(std::string("give plan or area, not both"));
  if (plan && *plan && section && *section && (*section)->plan_id != (*plan)->id) {
    return std::unexpected(std::string("section belongs to another project than plan"));
  }
  const std::optional<model::ItemId> out;
  if (section && *section) {
    patch.plan_id((*section)->plan_id).section_id((*section)->id).domain_id(std::nullopt);
  } else if (plan && *plan) {
    patch.plan_id((*plan)->id).section_id(out).domain_id(std::nullopt);
  } else {
    if (plan) patch.plan_id(out).section_id(out);
    if (section) patch.section_id(out);
  }
  if (area) {
    patch.domain_id(*area);
    if (*area && item.kind != model::ItemKind::Plan) patch.plan_id(out).section_id(out);
  }
  return {};
}

Read<std::optional<model::State>> state_arg(const Json& entry) {
  const auto text = opt_text(entry, "state", kEnumTextMax);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::nullopt;
  const auto state = model::parse_state(**text);
  if (!state) return std::unexpected(std::string("state must be one of: done, dropped, pending"));
  return *state;
}

// The item's fields the entry changes, in the order the entry's members are read.
Read<engine::ItemPatch> patch_arg(const store::Store& store, const model::Item& item,
                                  const Json& entry, std::int64_t now) {
  engine::ItemPatch patch;
  if (auto read = item_fields_arg(entry, patch); !read) return std::unexpected(read.error());
  const auto reminder = reminder_arg(entry);
  if (!reminder) return std::unexpected(reminder.error());
  const auto planned_on = patch.fields().find("planned_on");
  const bool day_given = planned_on != patch.fields().end();
  const bool day_cleared = day_given && std::holds_alternative<std::nullptr_t>(planned_on->second);
  const bool planned = day_given ? !day_cleared : item.planned_on.has_value();
  if (*reminder && **reminder && !planned) return std::unexpected(std::string("reminder needs planned_on"));
  // A reminder rings on the planned day: without the day it goes too.
  if (*reminder || day_cleared) patch.alert_at(reminder->value_or(std::nullopt));
  const auto state = state_arg(entry);
  if (!state) return std::unexpected(state.error());
  if (*state) {
    patch.state(**state);
    patch.closed_at(**state == model::State::Pending ? std::nullopt : std::optional<std::int64_t>(now));
  }
  const auto trashed = bool_arg(entry, "trashed");
  if (!trashed) return std::unexpected(trashed.error());
  if (*trashed) patch.binned(**trashed);

  const auto plan = item_target(store, entry, "plan");
  if (!plan) return std::unexpected(plan.error());
  const auto section = item_target(store, entry, "section");
  if (!section) return std::unexpected(section.error());
  const auto area = area_target(store, entry);
  if (!area) return std::unexpected(area.error());
  if (auto moved = move(item, *plan, *section, *area, patch); !moved) return std::unexpected(moved.error());
  return patch;
}

// The labels that `key` names, each once.
Read<std::vector<model::LabelId>> labels_of_entry(const store::Store& store, const Json& entry, std::string_view key) {
  const auto texts = names_arg(entry, key, kMostNamesPerEntry);
  if (!texts) return std::unexpected(texts.error());
  std::vector<model::LabelId> labels;
  for (const auto& text : *texts) {
    const auto label = label_named(store, text);
    if (!label) return std::unexpected(label.error());
    if (std::ranges::find(labels, *label) == labels.end()) labels.push_back(*label);
  }
  return labels;
}

// The labels the entry adds and takes off, each only when that changes the link.
Read<void> label_changes(const store::Store& store, const model::Item& item,
                         const Json& entry, engine::ChangeBatch& batch) {
  const auto added = labels_of_entry(store, entry, "add_labels");
  if (!added) return std::unexpected(added.error());
  const auto removed = labels_of_entry(store, entry, "remove_labels");
  if (!removed) return std::unexpected(removed.error());
  for (const auto& label : *removed) {
    if (std::ranges::find(*added, label) != added->end()) {
      return std::unexpected("label " + label.text() + " is both added and removed");
    }
  }
  const auto linked = store.labels_of_item(item.id);
  if (!linked) return std::unexpected(store_error(linked.error()));
  const auto is_linked = [&](const model::LabelId& label) {
    return std::ranges::find(*linked, label, &store::LabelRow::id) != linked->end();
  };
  for (const auto& label : *added) {
    if (!is_linked(label)) batch.link_label(item.id, label, true);
  }
  for (const auto& label : *removed) {
    if (is_linked(label)) batch.link_label(item.id, label, false);
  }
  return {};
}

Read<std::vector<model::StepId>> steps_named(const std::vector<store::StepRow>& steps, const Json& entry,
                                             std::string_view key) {
  const auto texts = names_arg(entry, key, kMostStepsPerEntry);
  if (!texts) return std::unexpected(texts.error());
  std::vector<model::StepId> ids;
  for (const auto& text : *texts) {
    const auto step = step_named(steps, text);
    if (!step) return std::unexpected(step.error());
    ids.push_back(*step);
  }
  return ids;
}

// `rename_steps`: [{id, title}], each step among the item's.
Read<std::vector<std::pair<model::StepId, std::string>>> renames_arg(const std::vector<store::StepRow>& steps,
                                                                      const Json& entry) {
  std::vector<std::pair<model::StepId, std::string>> renames;
  const auto member = entry.find("rename_steps");
  if (member == entry.end() || member->is_null()) return renames;
  const std::string shape = "rename_steps must be an array of at most " + std::to_string(kMostStepsPerEntry) +
                            " objects with id and title";
  if (!member->is_array() || member->size() > kMostStepsPerEntry) return std::unexpected(shape);
  for (std::size_t i = 0; i < member->size(); ++i) {
    const Json& rename = (*member)[i];
    const std::string element = "rename_steps[" + std::to_string(i) + "]";
    if (!rename.is_object()) return std::unexpected(shape);
    const auto id = text_arg(rename, "id");
    if (!id) return std::unexpected(element + ": " + id.error());
    const auto step = step_named(steps, *id);
    if (!step) return std::unexpected(element + ": " + step.error());
    const auto title = title_arg(rename, true);
    if (!title) return std::unexpected(element + ": " + title.error());
    renames.emplace_back(*step, **title);
  }
  return renames;
}

// The steps the entry adds, checks, unchecks and renames.
Read<void> step_changes(const store::Store& store, const model::Item& item, const Json& entry,
                        engine::ChangeBatch& batch) {
  const auto titles = titles_arg(entry, "add_steps", kMostStepsPerEntry);
  if (!titles) return std::unexpected(titles.error());
  const auto steps = store.list_steps(item.id);
  if (!steps) return std::unexpected(store_error(steps.error()));
  const auto checked = steps_named(*steps, entry, "check_steps");
  if (!checked) return std::unexpected(checked.error());
  const auto unchecked = steps_named(*steps, entry, "uncheck_steps");
  if (!unchecked) return std::unexpected(unchecked.error());
  for (const auto& step : *unchecked) {
    if (std::ranges::find(*checked, step) != checked->end()) {
      return std::unexpected("step " + step.text() + " is both checked and unchecked");
    }
  }
  const auto renames = renames_arg(*steps, entry);
  if (!renames) return std::unexpected(renames.error());
  for (const auto& title : *titles) batch.add_step(item.id, title);
  for (const auto& step : *checked) batch.check_step(step, true);
  for (const auto& step : *unchecked) batch.check_step(step, false);
  for (const auto& [step, title] : *renames) batch.rename_step(step, title);
  return {};
}

bool asks_for_lists(const Json& entry) {
  return std::ranges::any_of(kLists, [&](std::string_view key) {
    const auto member = entry.find(key);
    return member != entry.end() && !member->is_null() && !(member->is_array() && member->empty());
  });
}

Read<model::ItemId> edit_arg(const store::Store& store, const Json& entry,
                             const std::vector<model::ItemId>& earlier, std::int64_t now, engine::ChangeBatch& batch) {
  const auto id = item_id_arg(store, entry);
  if (!id) return std::unexpected(id.error());
  // A second entry would be checked against the item as it was, not as the first one leaves it.
  if (const auto same = std::ranges::find(earlier, *id); same != earlier.end()) {
    return std::unexpected("the same item as edits[" + std::to_string(same - earlier.begin()) +
                           "]: give all its changes in one entry");
  }
  const auto found = store.get_item(*id);
  if (!found) return std::unexpected(store_error(found.error()));
  if (!*found) return std::unexpected(item_not_found(*id));
  const model::Item& item = **found;

  auto patch = patch_arg(store, item, entry, now);
  if (!patch) return std::unexpected(patch.error());
  if (patch->empty() && !asks_for_lists(entry)) {
    return std::unexpected(std::string("nothing to change: give at least one field besides id"));
  }
  batch.update_item(item.id, std::move(*patch));
  if (auto labels = label_changes(store, item, entry, batch); !labels) return std::unexpected(labels.error());
  if (auto steps = step_changes(store, item, entry, batch); !steps) return std::unexpected(steps.error());
  return item.id;
}

}  // namespace

ToolOutcome edit_items(engine::Engine& engine, const Json& arguments) {
  const store::Store& store = engine.store();
  const auto entries = entries_arg(arguments, kEditsKey);
  if (!entries) return std::unexpected(entries.error());
  constexpr auto kLatest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const auto now = static_cast<std::int64_t>(std::min(engine.now_ms(), kLatest));

  engine::ChangeBatch batch;
  std::vector<model::ItemId> edited;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const auto id = edit_arg(store, *(*entries)[i], edited, now, batch);
    if (!id) return std::unexpected(at_entry(kEditsKey, i, id.error()));
    edited.push_back(*id);
  }
  if (auto committed = engine.commit_batch(std::move(batch)); !committed) {
    return std::unexpected(engine_error(committed.error()));
  }
  return items_in_full(store, edited);
}

Json edit_items_definition() {
  const auto names = [](std::string_view description) {
    return Json{{"type", "array"}, {"items", typed("string")}, {"maxItems", kMostNamesPerEntry},
                {"description", description}};
  };
  const auto step_ids = [](std::string_view description) {
    return Json{{"type", "array"}, {"items", typed("string")}, {"maxItems", kMostStepsPerEntry},
                {"description", description}};
  };
  const Json rename = object_schema({{"id", typed("string")}, {"title", title_property()}}, {"id", "title"});
  const Json entry = object_schema(
      {{"id", id_property()},
       {"title", title_property()},
       {"note", note_property()},
       {"stage", stage_property()},
       {"planned_on", date_or_null_property("Day the item is planned for, or null to clear (the reminder goes too)")},
       {"due_on", date_or_null_property("Deadline, or null to clear")},
       {"evening", typed("boolean")},
       {"reminder", {{"type", {"string", "null"}}, {"pattern", R"(^\d{2}:\d{2}$)"},
                     {"description", "Reminder time on the planned day, HH:MM, or null to clear."}}},
       {"state", {{"type", "string"}, {"enum", {"done", "dropped", "pending"}}}},
       {"trashed", typed("boolean")},
       {"plan", {{"type", {"string", "null"}},
                 {"description", "Move into this project (id or last characters), leaving its area and section; "
                                 "null takes it out of its project."}}},
       {"section", {{"type", {"string", "null"}},
                    {"description", "Move into this section (id or last characters) and its project; null takes it "
                                    "out of its section."}}},
       {"area", {{"type", {"string", "null"}},
                 {"description", "Move into this area (id or exact title), out of its project; null takes it out of "
                                 "its area."}}},
       {"add_labels", names("Existing labels to put on it (ids or exact titles).")},
       {"remove_labels", names("Labels to take off it (ids or exact titles).")},
       {"add_steps", {{"type", "array"}, {"items", title_property()}, {"maxItems", kMostStepsPerEntry},
                      {"description", "Checklist steps to add at the end, in order."}}},
       {"check_steps", step_ids("Steps of this item to check (their short_id).")},
       {"uncheck_steps", step_ids("Steps of this item to uncheck (their short_id).")},
       {"rename_steps", {{"type", "array"}, {"items", rename}, {"maxItems", kMostStepsPerEntry},
                         {"description", "Steps of this item to rename: their short_id and new title."}}}},
      {"id"});
  return tool_definition({
      "edit_items",
      "Edit, move, label or complete many items",
      "Changes 1 to 50 items in one change: their fields, state (done, dropped, pending), trash flag, place "
      "(project, section or area), labels and checklist steps. Use it to move items, to label them, to add or "
      "check steps, or to change several items at once, such as marking five tasks done. A project moves only "
      "between areas and a section does not move. Nothing is changed if any entry is refused. Returns each item "
      "as get_item shows it.",
      {{"edits", {{"type", "array"}, {"minItems", 1}, {"maxItems", kMostEntries}, {"items", entry}}}},
      {"edits"},
      write_hints(true, false),
  });
}

}  // namespace elvarin::mcp
