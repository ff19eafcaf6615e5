#include "mcp/tools.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "mcp/tool_context.hpp"

namespace elvarin::mcp {
namespace {

// One row per tool; `tools/list` shows them in this order.
struct Tool {
  std::string_view name;
  Json (*definition)();
  ToolOutcome (*run)(engine::Engine&, const Json&);
  bool writes;
};

constexpr std::array kTools{
    Tool{"overview", overview_definition, overview, false},
    Tool{"list_view", list_view_definition, list_view, false},
    Tool{"search_items", search_items_definition, search_items, false},
    Tool{"list_plans", list_plans_definition, list_plans, false},
    Tool{"get_item", get_item_definition, get_item, false},
    Tool{"create_item", create_item_definition, create_item, true},
    Tool{"update_item", update_item_definition, update_item, true},
    Tool{"set_state", set_state_definition, set_state, true},
    Tool{"set_trashed", set_trashed_definition, set_trashed, true},
    Tool{"find_items", find_items_definition, find_items, false},
    Tool{"create_items", create_items_definition, create_items, true},
    Tool{"edit_items", edit_items_definition, edit_items, true},
};

// A kept answer's text, its key, and roughly the map node and the queue entry.
std::size_t kept_size(const std::string& key, const std::string& text) {
  constexpr std::size_t kBytesBesideTexts = 512;
  return key.size() + text.size() + kBytesBesideTexts;
}

const Tool* find_tool(std::string_view name) {
  const auto tool = std::ranges::find(kTools, name, &Tool::name);
  return tool == kTools.end() ? nullptr : &*tool;
}

}  // namespace

ToolAnswer success(const Json& value) { return {.text = write_compact(value), .is_error = false}; }

ToolAnswer failure(std::string_view text) { return {.text = std::string(text), .is_error = true}; }

Json tool_result(const ToolAnswer& answer) {
  return {{"content", Json::array({{{"type", "text"}, {"text", answer.text}}})}, {"isError", answer.is_error}};
}

Json definitions(bool editable) {
  Json tools = Json::array();
  for (const Tool& tool : kTools) {
    if (editable || !tool.writes) tools.push_back(tool.definition());
  }
  return tools;
}

bool exists(std::string_view name) { return find_tool(name) != nullptr; }

bool is_write(std::string_view name) {
  const Tool* tool = find_tool(name);
  return tool != nullptr && tool->writes;
}

ToolAnswer call(engine::Engine& engine, std::string_view name, const Json& arguments) {
  const Tool* tool = find_tool(name);
  if (tool == nullptr) return failure("unknown tool: " + std::string(name));
  // Anything but an object (null, an array, a string) gives the tool no arguments at all.
  static const Json kNoArguments = Json::object();
  const ToolOutcome outcome = tool->run(engine, arguments.is_object() ? arguments : kNoArguments);
  if (!outcome) return failure(outcome.error());
  return success(*outcome);
}

ToolAnswer KeptResults::call(engine::Engine& engine, std::string_view name, const Json& arguments) {
  if (is_write(name)) return mcp::call(engine, name, arguments);
  const std::uint64_t version = engine.store().version();
  const std::uint64_t day = engine.now_ms() / model::kMillisecondsPerDay;
  if (version != version_ || day != day_) {
    forget();
    version_ = version;
    day_ = day;
  }
  std::string key(name);
  key += '\n';
  key += write_compact(arguments);
  if (auto kept = answers_.find(key); kept != answers_.end()) return {.text = kept->second, .is_error = false};
  ToolAnswer answer = mcp::call(engine, name, arguments);
  if (!answer.is_error) keep(std::move(key), answer.text);
  return answer;
}

void KeptResults::forget() {
  answers_.clear();
  oldest_first_.clear();
  bytes_ = 0;
}

void KeptResults::keep(std::string key, const std::string& text) {
  const std::size_t bytes = kept_size(key, text);
  if (bytes > most_bytes_) return;
  while (bytes_ + bytes > most_bytes_) {
    const Answers::iterator oldest = oldest_first_.front();
    bytes_ -= kept_size(oldest->first, oldest->second);
    answers_.erase(oldest);
    oldest_first_.pop_front();
  }
  oldest_first_.push_back(answers_.emplace(std::move(key), text).first);
  bytes_ += bytes;
}

}  // namespace elvarin::mcp
