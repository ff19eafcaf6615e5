// The catalogue: every text and number here is part of the interface agents see.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp/arguments.hpp"
#include "mcp/tools.hpp"

namespace elvarin::mcp {
namespace {

constexpr std::string_view kDayPattern = R"(^\d{4}-\d{2}-\d{2}$)";

Json read_hints() {
  return {{"readOnlyHint", true}, {"destructiveHint", false}, {"idempotentHint", true}, {"openWorldHint", false}};
}

Json write_hints(bool destructive, bool idempotent) {
  return {{"readOnlyHint", false}, {"destructiveHint", destructive}, {"idempotentHint", idempotent},
          {"openWorldHint", false}};
}

Json day_property() {
  return {{"type", "string"},
          {"description", "The user's local date, YYYY-MM-DD. Defaults to today's UTC date."},
          {"pattern", kDayPattern}};
}

Json date_or_null_property(std::string_view lead) {
  return {{"type", {"string", "null"}}, {"pattern", kDayPattern}, {"description", std::string(lead) + ", YYYY-MM-DD."}};
}

Json limit_property() {
  return {{"type", "integer"},
          {"minimum", 1},
          {"maximum", kMaxLimit},
          {"description", "Maximum number of items returned (default " + std::to_string(kDefaultLimit) + ")."}};
}

Json id_property() {
  return {{"type", "string"},
          {"minLength", kShortestIdEnd},
          {"description", "Full id, or its last characters (at least 6; `short_id` is 8)."}};
}

Json view_names() {
  Json names = Json::array();
  for (const NamedView& view : kViews) names.push_back(view.name);
  return names;
}

Json title_property() { return {{"type", "string"}, {"minLength", 1}, {"maxLength", kTitleMax}}; }

Json note_property() { return {{"type", "string"}, {"maxLength", kNoteMax}}; }

Json stage_property() {
  return {{"type", "string"},
          {"enum", {"captured", "ready", "reserved"}},
          {"description",
           "captured = inbox (not yet planned), ready = active (shown in Today when planned for today, otherwise in "
           "Anytime), reserved = someday/maybe."}};
}

Json typed(std::string_view type) { return {{"type", type}}; }

Json typed(std::string_view type, std::string_view description) {
  return {{"type", type}, {"description", description}};
}

struct Entry {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  Json properties;
  std::vector<std::string_view> required;
  Json annotations;
};

Json entry(Entry entry) {
  Json schema = {{"type", "object"}, {"properties", std::move(entry.properties)}, {"additionalProperties", false}};
  if (!entry.required.empty()) schema["required"] = entry.required;
  return {{"name", entry.name},
          {"title", entry.title},
          {"description", entry.description},
          {"inputSchema", std::move(schema)},
          {"annotations", std::move(entry.annotations)}};
}

Json read_definitions() {
  Json tools = Json::array();
  tools.push_back(entry({
      "overview",
      "Overview of the library",
      "Start here. Returns the number of items in each view (inbox, today, upcoming, anytime, someday), the number "
      "of open projects, and the list of areas (domains) and labels.",
      {{"today", day_property()}},
      {},
      read_hints(),
  }));
  tools.push_back(entry({
      "list_view",
      "List the items of a view",
      "Lists the items of one view, in display order: inbox (captured, not yet planned), today (planned for today "
      "or overdue, including the evening part), upcoming (planned for a later day), anytime (ready, no date), "
      "someday (parked), logbook (done or dropped), trash. Notes are only previewed; use get_item for the full "
      "text.",
      {{"view",
        {{"type", "string"}, {"enum", view_names()}}},
       {"today", day_property()},
       {"limit", limit_property()}},
      {"view"},
      read_hints(),
  }));
  tools.push_back(entry({
      "search_items",
      "Search tasks and projects",
      "Searches titles and notes of tasks and projects (not the trash). Open items come first, then the most "
      "recently modified. Matching ignores case for ASCII letters only.",
      {{"query", {{"type", "string"}, {"minLength", 1}, {"maxLength", kQueryMax}}}, {"limit", limit_property()}},
      {"query"},
      read_hints(),
  }));
  tools.push_back(entry({
      "list_plans",
      "List projects",
      "Lists projects (plans) with their progress (done / total tasks).",
      {{"include_closed", typed("boolean", "Also list done or dropped projects (default false).")},
       {"limit", limit_property()}},
      {},
      read_hints(),
  }));
  tools.push_back(entry({
      "get_item",
      "Show one item in full",
      "Shows one task, project or section: full note, steps (checklist), labels, attached documents (name and size "
      "only, never their content), and, for a project, its tasks and progress.",
      {{"id", id_property()}},
      {"id"},
      read_hints(),
  }));
  return tools;
}

Json write_definitions() {
  Json tools = Json::array();
  tools.push_back(entry({
      "create_item",
      "Create a task or project",
      "Creates a task (default) or a project. Without `stage`, it goes to the inbox (captured) unless a "
      "`planned_on` or `due_on` date is given, in which case it is ready. Returns the created item.",
      {{"title", title_property()},
       {"note", note_property()},
       {"kind", {{"type", "string"}, {"enum", {"task", "plan"}}}},
       {"stage", stage_property()},
       {"planned_on", date_or_null_property("Day the item is planned for (shows in Today that day)")},
       {"due_on", date_or_null_property("Deadline")},
       {"evening", typed("boolean", "Plan it for the evening part of the day.")},
       {"plan_id", typed("string", "Project that contains this task (id or last characters).")}},
      {"title"},
      write_hints(false, false),
  }));
  tools.push_back(entry({
      "update_item",
      "Edit a task or project",
      "Changes the given fields of an item and leaves the others untouched. Giving `title` or `note` replaces the "
      "previous text. Pass `null` for `planned_on` or `due_on` to clear the date. Does not complete or trash the "
      "item (see set_state and set_trashed).",
      {{"id", id_property()},
       {"title", title_property()},
       {"note", note_property()},
       {"stage", stage_property()},
       {"planned_on", date_or_null_property("Day the item is planned for, or null to clear")},
       {"due_on", date_or_null_property("Deadline, or null to clear")},
       {"evening", typed("boolean")}},
      {"id"},
      write_hints(true, true),
  }));
  tools.push_back(entry({
      "set_state",
      "Complete, drop or reopen an item",
      "Marks an item done, dropped (abandoned), or pending again (reopen). Completed items move to the logbook.",
      {{"id", id_property()}, {"state", {{"type", "string"}, {"enum", {"done", "dropped", "pending"}}}}},
      {"id", "state"},
      write_hints(false, true),
  }));
  tools.push_back(entry({
      "set_trashed",
      "Move an item to the trash or restore it",
      "Moves an item to the trash (`trashed: true`) or takes it out again (`trashed: false`). The item is never "
      "deleted for good: the user empties the trash in the app.",
      {{"id", id_property()}, {"trashed", typed("boolean")}},
      {"id", "trashed"},
      write_hints(false, true),
  }));
  return tools;
}

}  // namespace

Json definitions(bool editable) {
  Json tools = read_definitions();
  if (editable) {
    for (auto& tool : write_definitions()) tools.push_back(std::move(tool));
  }
  return tools;
}

}  // namespace elvarin::mcp
