#include "mcp/tool_schema.hpp"

#include <string>
#include <utility>

#include "mcp/arguments.hpp"

namespace elvarin::mcp {
namespace {

constexpr std::string_view kDayPattern = R"(^\d{4}-\d{2}-\d{2}$)";

}  // namespace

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

Json date_property(std::string_view lead) {
  return {{"type", "string"}, {"pattern", kDayPattern}, {"description", std::string(lead) + ", YYYY-MM-DD."}};
}

Json limit_property() { return limit_property(kDefaultLimit); }

Json limit_property(std::uint64_t default_limit) {
  return {{"type", "integer"},
          {"minimum", 1},
          {"maximum", kMaxLimit},
          {"description", "Maximum number of items returned (default " + std::to_string(default_limit) + ")."}};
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

Json object_schema(Json properties, const std::vector<std::string_view>& required) {
  Json schema = {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  if (!required.empty()) schema["required"] = required;
  return schema;
}

Json tool_definition(ToolEntry entry) {
  return {{"name", entry.name},
          {"title", entry.title},
          {"description", entry.description},
          {"inputSchema", object_schema(std::move(entry.properties), entry.required)},
          {"annotations", std::move(entry.annotations)}};
}

}  // namespace elvarin::mcp
