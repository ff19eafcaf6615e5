// find_items: the tasks, projects or sections that every filter given admits, soonest due first.
#include <limits>
#include <string>
#include <utility>

#include "mcp/arguments.hpp"
#include "mcp/batch_arguments.hpp"
#include "mcp/tool_context.hpp"
#include "mcp/tool_schema.hpp"
#include "model/text.hpp"

namespace elvarin::mcp {
namespace {

constexpr std::uint64_t kFindDefaultLimit = 50;
// For texts whose own check says more than a length limit would.
constexpr std::size_t kAnyLength = std::numeric_limits<std::size_t>::max();

// Sets `field` from a text argument through `parse`; absent or null leaves it unset.
template <class Value, class Parse>
Read<void> read_into(std::optional<Value>& field, const Json& arguments, std::string_view key, std::size_t max,
                     Parse parse) {
  const auto text = opt_text(arguments, key, max);
  if (!text) return std::unexpected(text.error());
  if (!*text) return {};
  auto value = parse(**text);
  if (!value) return std::unexpected(value.error());
  field = std::move(*value);
  return {};
}

Read<model::Day> filter_day(std::string_view key, std::string_view text) {
  const auto day = model::Day::parse(text);
  if (!day) return std::unexpected(std::string(key) + " must be a date formatted YYYY-MM-DD");
  return *day;
}

Read<model::ItemKind> kind_named(std::string_view text) {
  const auto kind = model::parse_item_kind(text);
  if (!kind) return std::unexpected(std::string("kind must be one of: task, plan, section"));
  return *kind;
}

// "any" is every state, so the filter holds none.
Read<std::optional<model::State>> state_named(std::string_view text) {
  if (text == "any") return std::nullopt;
  const auto state = model::parse_state(text);
  if (!state) return std::unexpected(std::string("state must be one of: pending, done, dropped, any"));
  return *state;
}

Read<std::string> text_filter(std::string_view text) {
  const std::string trimmed(model::trim_white_space(text));
  const std::size_t length = model::count_code_points(trimmed);
  if (length < 1 || length > kQueryMax) {
    return std::unexpected("text must be between 1 and " + std::to_string(kQueryMax) + " characters");
  }
  return trimmed;
}

Read<model::ItemId> plan_named(const store::Store& store, std::string_view text) {
  const auto id = item_id(store, text);
  if (!id) return id;
  const auto plan = store.get_item(*id);
  if (!plan) return std::unexpected(store_error(plan.error()));
  if (!*plan || (*plan)->kind != model::ItemKind::Plan) {
    return std::unexpected(std::string("plan does not designate a project"));
  }
  return *id;
}

Read<store::ItemFilter> filter_arg(const store::Store& store, const Json& arguments) {
  store::ItemFilter filter;
  std::optional<std::string> text;
  // Trimmed before its length is held to the limit, as search_items does with its query.
  if (auto read = read_into(text, arguments, "text", kAnyLength, text_filter); !read) {
    return std::unexpected(read.error());
  }
  filter.text = text.value_or("");
  if (auto read = read_into(filter.kind, arguments, "kind", kEnumTextMax, kind_named); !read) {
    return std::unexpected(read.error());
  }
  std::optional<std::optional<model::State>> state;
  if (auto read = read_into(state, arguments, "state", kEnumTextMax, state_named); !read) {
    return std::unexpected(read.error());
  }
  filter.state = state.value_or(model::State::Pending);
  const auto plan = [&](std::string_view t) { return plan_named(store, t); };
  if (auto read = read_into(filter.plan, arguments, "plan", kPlanIdTextMax, plan); !read) {
    return std::unexpected(read.error());
  }
  const auto area = [&](std::string_view t) { return area_named(store, t); };
  if (auto read = read_into(filter.area, arguments, "area", kNameTextMax, area); !read) {
    return std::unexpected(read.error());
  }
  const auto label = [&](std::string_view t) { return label_named(store, t); };
  if (auto read = read_into(filter.label, arguments, "label", kNameTextMax, label); !read) {
    return std::unexpected(read.error());
  }
  const std::pair<std::string_view, std::optional<model::Day>*> days[] = {
      {"due_before", &filter.due_before},
      {"due_after", &filter.due_after},
      {"planned_before", &filter.planned_before},
      {"planned_after", &filter.planned_after},
  };
  for (const auto& [key, field] : days) {
    const auto day = [key](std::string_view t) { return filter_day(key, t); };
    if (auto read = read_into(*field, arguments, key, kAnyLength, day); !read) return std::unexpected(read.error());
  }
  const auto has_due = bool_arg(arguments, "has_due");
  if (!has_due) return std::unexpected(has_due.error());
  filter.has_due = *has_due;
  const auto include_trashed = bool_arg(arguments, "include_trashed");
  if (!include_trashed) return std::unexpected(include_trashed.error());
  filter.include_trashed = include_trashed->value_or(false);
  return filter;
}

}  // namespace

ToolOutcome find_items(engine::Engine& engine, const Json& arguments) {
  const store::Store& store = engine.store();
  const auto filter = filter_arg(store, arguments);
  if (!filter) return std::unexpected(filter.error());
  const auto limit = limit_arg(arguments, kFindDefaultLimit);
  if (!limit) return std::unexpected(limit.error());
  const auto found = store.find_items(*filter, *limit);
  if (!found) return std::unexpected(store_error(found.error()));
  return items_json(found->items, *limit, found->total);
}

Json find_items_definition() {
  return tool_definition({
      "find_items",
      "Find items by filters",
      "Finds tasks and projects (or sections) by any mix of filters: text, kind, state, project, area, label, due "
      "and planned days, trash. Use it for questions such as \"what is due this week in the Work area?\" or \"open "
      "tasks labelled errand\"; filters combine with AND. Soonest deadline first, then soonest planned day; `total` "
      "counts every match. Repeating templates are never found.",
      {{"text",
        {{"type", "string"},
         {"minLength", 1},
         {"maxLength", kQueryMax},
         {"description", "Title or note contains this text (case ignored for ASCII letters only)."}}},
       {"kind",
        {{"type", "string"},
         {"enum", {"task", "plan", "section"}},
         {"description", "Only this kind (default: tasks and projects)."}}},
       {"state",
        {{"type", "string"},
         {"enum", {"pending", "done", "dropped", "any"}},
         {"description", "Only this state (default pending); any for every state."}}},
       {"plan", typed("string", "Project that contains the items (id or last characters).")},
       {"area",
        typed("string", "Area of the item, or of its project when it has none of its own (id or exact title).")},
       {"label", typed("string", "Label on the item (id or exact title).")},
       {"due_before", date_property("Deadline on or before this day")},
       {"due_after", date_property("Deadline on or after this day")},
       {"planned_before", date_property("Planned on or before this day")},
       {"planned_after", date_property("Planned on or after this day")},
       {"has_due", typed("boolean", "Only items with (true) or without (false) a deadline.")},
       {"include_trashed", typed("boolean", "Also find items in the trash (default false).")},
       {"limit", limit_property(kFindDefaultLimit)}},
      {},
      read_hints(),
  });
}

}  // namespace elvarin::mcp
