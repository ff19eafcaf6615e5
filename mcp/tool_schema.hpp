// The building blocks of tool definitions, shared by every tool's definition so that the same
// argument reads the same in every tool: every text and number here is part of what agents see.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "mcp/json_text.hpp"

namespace elvarin::mcp {

Json read_hints();
Json write_hints(bool destructive, bool idempotent);

Json day_property();
// A day or null; `lead` opens the description.
Json date_or_null_property(std::string_view lead);
// A day, never null; `lead` opens the description.
Json date_property(std::string_view lead);
Json limit_property();  // the default limit of the first tools
Json limit_property(std::uint64_t default_limit);
Json id_property();
Json view_names();
Json title_property();
Json note_property();
Json stage_property();
Json typed(std::string_view type);
Json typed(std::string_view type, std::string_view description);

struct ToolEntry {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  Json properties;
  std::vector<std::string_view> required;
  Json annotations;
};

// An object that admits only `properties`, with the `required` member when some are.
Json object_schema(Json properties, const std::vector<std::string_view>& required);
// A tool definition: the entry with its input schema, an object that admits no other property.
Json tool_definition(ToolEntry entry);

}  // namespace elvarin::mcp
