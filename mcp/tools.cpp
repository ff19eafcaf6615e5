#include "mcp/tools.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "mcp/tool_context.hpp"

namespace elvarin::mcp {
namespace {

struct Tool {
  std::string_view name;
  ToolOutcome (*run)(engine::Engine&, const Json&);
  bool writes;
};

constexpr std::array kTools{
    Tool{"overview", overview, false},
    Tool{"list_view", list_view, false},
    Tool{"search_items", search_items, false},
    Tool{"list_plans", list_plans, false},
    Tool{"get_item", get_item, false},
    Tool{"create_item", create_item, true},
    Tool{"update_item", update_item, true},
    Tool{"set_state", set_state, true},
    Tool{"set_trashed", set_trashed, true},
};

// A successful result's text, its key, and roughly the map node, the JSON values around the text and
// the queue entry.
std::size_t kept_size(const std::string& key, const Json& result) {
  constexpr std::size_t kBytesBesideTexts = 512;
  return key.size() + result.at("content").at(0).at("text").get_ref<const std::string&>().size() + kBytesBesideTexts;
}

const Tool* find_tool(std::string_view name) {
  const auto tool = std::ranges::find(kTools, name, &Tool::name);
  return tool == kTools.end() ? nullptr : &*tool;
}

}  // namespace

bool exists(std::string_view name) { return find_tool(name) != nullptr; }

bool is_write(std::string_view name) {
  const Tool* tool = find_tool(name);
  return tool != nullptr && tool->writes;
}

Json call(engine::Engine& engine, std::string_view name, const Json& arguments) {
  const Tool* tool = find_tool(name);
  if (tool == nullptr) return failure("unknown tool: " + std::string(name));
  // Anything but an object (null, an array, a string) gives the tool no arguments at all.
  static const Json kNoArguments = Json::object();
  const ToolOutcome outcome = tool->run(engine, arguments.is_object() ? arguments : kNoArguments);
  if (!outcome) return failure(outcome.error());
  return success(*outcome);
}

Json KeptResults::call(engine::Engine& engine, std::string_view name, const Json& arguments) {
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
  if (auto kept = results_.find(key); kept != results_.end()) return kept->second;
  Json result = mcp::call(engine, name, arguments);
  if (!result.value("isError", true)) keep(std::move(key), result);
  return result;
}

void KeptResults::forget() {
  results_.clear();
  oldest_first_.clear();
  bytes_ = 0;
}

void KeptResults::keep(std::string key, const Json& result) {
  const std::size_t bytes = kept_size(key, result);
  if (bytes > most_bytes_) return;
  while (bytes_ + bytes > most_bytes_) {
    const Results::iterator oldest = oldest_first_.front();
    bytes_ -= kept_size(oldest->first, oldest->second);
    results_.erase(oldest);
    oldest_first_.pop_front();
  }
  oldest_first_.push_back(results_.emplace(std::move(key), result).first);
  bytes_ += bytes;
}

Json success(const Json& value) {
  return {{"content", Json::array({{{"type", "text"}, {"text", write_compact(value)}}})}, {"isError", false}};
}

Json failure(std::string_view text) {
  return {{"content", Json::array({{{"type", "text"}, {"text", text}}})}, {"isError", true}};
}

}  // namespace elvarin::mcp
