// The definitions of the first catalogue's tools, in the words agents read.
#include <string>

#include "mcp/arguments.hpp"
#include "mcp/tool_context.hpp"
#include "mcp/tool_schema.hpp"

namespace elvarin::mcp {

Json overview_definition() {
  return tool_definition({
    "overview",
    "Overview of the library",
    "Start here. Returns the number of items in each view (inbox, today, upcoming, anytime, someday), the number "
    "of open projects, and the list of areas (domains) and labels.",
    {{"today", day_property()}},
    {},
    read_hints(),
  });
}

Json list_view_definition() {
  return tool_definition({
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
  });
}

Json search_items_definition() {
  return tool_definition({
    "search_items",
    "Search tasks and projects",
    "Searches titles and notes of tasks and projects (not the trash). Open items come first, then the most "
    "recently modified. Matching ignores case for ASCII letters only.",
    {{"query", {{"type", "string"}, {"minLength", 1}, {"maxLength", kQueryMax}}}, {"limit", limit_property()}},
    {"query"},
    read_hints(),
  });
}

Json list_plans_definition() {
  return tool_definition({
    "list_plans",
    "List projects",
    "Lists projects (plans) with their progress (done / total tasks).",
    {{"include_closed", typed("boolean", "Also list done or dropped projects (default false).")},
     {"limit", limit_property()}},
    {},
    read_hints(),
  });
}

Json get_item_definition() {
  return tool_definition({
    "get_item",
    "Show one item in full",
    "Shows one task, project or section: full note, steps (checklist), labels, attached documents (name and size "
    "only, never their content), and, for a project, its tasks and progress.",
    {{"id", id_property()}},
    {"id"},
    read_hints(),
  });
}

Json create_item_definition() {
  return tool_definition({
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
  });
}

Json update_item_definition() {
  return tool_definition({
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
  });
}

Json set_state_definition() {
  return tool_definition({
    "set_state",
    "Complete, drop or reopen an item",
    "Marks an item done, dropped (abandoned), or pending again (reopen). Completed items move to the logbook.",
    {{"id", id_property()}, {"state", {{"type", "string"}, {"enum", {"done", "dropped", "pending"}}}}},
    {"id", "state"},
    write_hints(false, true),
  });
}

Json set_trashed_definition() {
  return tool_definition({
    "set_trashed",
    "Move an item to the trash or restore it",
    "Moves an item to the trash (`trashed: true`) or takes it out again (`trashed: false`). The item is never "
    "deleted for good: the user empties the trash in the app.",
    {{"id", id_property()}, {"trashed", typed("boolean")}},
    {"id", "trashed"},
    write_hints(false, true),
  });
}

}  // namespace elvarin::mcp
