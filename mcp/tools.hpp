// The tools an agent can call: their catalogue, their dispatch, the results kept between catch-ups and
// the envelope of a tool result. A tool's problem is never a protocol error: it is a result with
// `isError` true and one line of English.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>

#include "engine/engine.hpp"
#include "mcp/json_text.hpp"

namespace elvarin::mcp {

// A tool's answer before it gets its envelope: the value written as compact JSON text, or the one line
// of English a failure tells.
struct ToolAnswer {
  std::string text;
  bool is_error = false;
};

ToolAnswer success(const Json& value);
ToolAnswer failure(std::string_view text);
// The tool result as every protocol era carries it: one text part and `isError`.
Json tool_result(const ToolAnswer& answer);

// The catalogue of `tools/list`, in table order: every read tool, and the write tools when `editable`.
Json definitions(bool editable);

bool exists(std::string_view name);
bool is_write(std::string_view name);

// Runs a tool over the engine's projection (and, for a write tool, one engine call).
ToolAnswer call(engine::Engine& engine, std::string_view name, const Json& arguments);

// Answers of the read tools kept while the projection and the current UTC day stay the same, so an
// agent that asks again after a catch-up that found nothing new is answered without building the
// answer again. Write tools always run. Failures are never kept. What is kept is bounded by bytes,
// the oldest answers dropped first, so a long session of different questions takes no more memory.
class KeptResults {
 public:
  static constexpr std::size_t kMostKeptBytes = 4 << 20;

  explicit KeptResults(std::size_t most_bytes = kMostKeptBytes) : most_bytes_(most_bytes) {}

  ToolAnswer call(engine::Engine& engine, std::string_view name, const Json& arguments);
  // The bytes the kept answers are counted for: their texts, their keys and a share for the rest.
  std::size_t kept_bytes() const { return bytes_; }

 private:
  using Answers = std::map<std::string, std::string, std::less<>>;  // by tool name and compact arguments

  void forget();
  void keep(std::string key, const std::string& text);

  std::size_t most_bytes_;
  std::uint64_t version_ = 0;
  std::uint64_t day_ = 0;
  Answers answers_;
  std::deque<Answers::iterator> oldest_first_;
  std::size_t bytes_ = 0;
};

}  // namespace elvarin::mcp
