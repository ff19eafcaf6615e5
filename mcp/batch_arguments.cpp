#include "mcp/batch_arguments.hpp"

#include <algorithm>

#include "model/text.hpp"

namespace elvarin::mcp {
namespace {

bool given(const Json& arguments, std::string_view key) {
  const auto member = arguments.find(key);
  return member != arguments.end() && !member->is_null();
}

std::string lower_hex(std::string_view text) {
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(),
                         [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lowered;
}

bool id_ends_with(const std::string& id, const std::string& end) {
  return end.size() <= id.size() && id.compare(id.size() - end.size(), end.size(), end) == 0;
}

// The one row of `rows` (the store's candidates) whose id ends with `end`, else the one titled
// exactly `text`; none or several are an error naming `noun`.
template <class Row>
Read<decltype(Row::id)> row_named(const std::vector<Row>& rows, std::string_view text, const std::string& end,
                                  std::string_view noun, std::string_view plural) {
  std::vector<const Row*> found;
  if (!end.empty()) {
    for (const Row& row : rows) {
      if (id_ends_with(row.id.text(), end)) found.push_back(&row);
    }
  }
  if (found.empty()) {
    for (const Row& row : rows) {
      if (row.title == text) found.push_back(&row);
    }
  }
  if (found.size() == 1) return found.front()->id;
  const std::string quoted = "\u201C" + std::string(text) + "\u201D";
  if (found.empty()) return std::unexpected("no " + std::string(noun) + " has the id or title " + quoted);
  return std::unexpected(quoted + " names " + std::to_string(found.size()) + " " + std::string(plural) +
                         ": give its id");
}

// The id end that `text` may be: trimmed and lowered, or empty when too short to be one.
std::string id_end_of(std::string_view text) {
  std::string end = lower_hex(model::trim_white_space(text));
  return model::count_code_points(end) >= kShortestIdEnd ? end : std::string();
}

}  // namespace

Read<std::vector<const Json*>> entries_arg(const Json& arguments, std::string_view key) {
  const auto member = arguments.find(key);
  if (member == arguments.end() || !member->is_array() || member->empty() || member->size() > kMostEntries) {
    return std::unexpected(std::string(key) + " must be an array of 1 to " + std::to_string(kMostEntries) +
                           " entries");
  }
  std::vector<const Json*> entries;
  for (std::size_t i = 0; i < member->size(); ++i) {
    const Json& entry = (*member)[i];
    if (!entry.is_object()) return std::unexpected(std::string(key) + "[" + std::to_string(i) + "] must be an object");
    entries.push_back(&entry);
  }
  return entries;
}

std::string at_entry(std::string_view key, std::size_t index, std::string_view error) {
  return std::string(key) + "[" + std::to_string(index) + "]: " + std::string(error);
}

Read<std::vector<std::string>> names_arg(const Json& arguments, std::string_view key, std::size_t most) {
  if (!given(arguments, key)) return std::vector<std::string>{};
  const Json& list = arguments.at(key);
  if (!list.is_array() || list.size() > most) {
    return std::unexpected(std::string(key) + " must be an array of at most " + std::to_string(most) + " strings");
  }
  std::vector<std::string> names;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string element = std::string(key) + "[" + std::to_string(i) + "]";
    if (!list[i].is_string()) return std::unexpected(element + " must be a string");
    const auto& name = list[i].get_ref<const std::string&>();
    if (model::count_code_points(name) > kNameTextMax) {
      return std::unexpected(element + " is longer than " + std::to_string(kNameTextMax) + " characters");
    }
    names.push_back(name);
  }
  return names;
}

Read<std::vector<std::string>> titles_arg(const Json& arguments, std::string_view key, std::size_t most) {
  auto titles = names_arg(arguments, key, most);
  if (!titles) return titles;
  for (std::size_t i = 0; i < titles->size(); ++i) {
    const auto title = title_arg(Json{{"title", (*titles)[i]}}, true);
    if (!title) return std::unexpected(std::string(key) + "[" + std::to_string(i) + "]: " + title.error());
    (*titles)[i] = **title;
  }
  return titles;
}

Read<std::optional<std::optional<model::TimeOfDay>>> reminder_arg(const Json& arguments) {
  const auto member = arguments.find("reminder");
  if (member == arguments.end()) return std::nullopt;
  if (member->is_null()) return std::optional<model::TimeOfDay>();
  const std::string error = "reminder must be a time formatted HH:MM, or null";
  if (!member->is_string()) return std::unexpected(error);
  const auto time = model::TimeOfDay::parse(member->get_ref<const std::string&>());
  if (!time) return std::unexpected(error);
  return std::optional<model::TimeOfDay>(*time);
}

Read<model::DomainId> area_named(const store::Store& store, std::string_view text) {
  const std::string end = id_end_of(text);
  const auto rows = store.domains_named(text, end);
  if (!rows) return std::unexpected(store_error(rows.error()));
  return row_named(*rows, text, end, "area", "areas");
}

Read<model::LabelId> label_named(const store::Store& store, std::string_view text) {
  const std::string end = id_end_of(text);
  const auto rows = store.labels_named(text, end);
  if (!rows) return std::unexpected(store_error(rows.error()));
  return row_named(*rows, text, end, "label", "labels");
}

Read<model::StepId> step_named(const std::vector<store::StepRow>& steps, std::string_view text) {
  const std::string end = lower_hex(model::trim_white_space(text));
  if (model::count_code_points(end) < kShortestIdEnd) {
    return std::unexpected("step id too short: give at least " + std::to_string(kShortestIdEnd) + " characters");
  }
  std::vector<model::StepId> found;
  for (const auto& step : steps) {
    if (id_ends_with(step.id.text(), end)) found.push_back(step.id);
  }
  if (found.size() == 1) return found.front();
  if (found.empty()) return std::unexpected("no step of this item has an id ending with \u201C" + end + "\u201D");
  return std::unexpected("\u201C" + end + "\u201D is ambiguous (" + std::to_string(found.size()) +
                         " steps): give more characters");
}

}  // namespace elvarin::mcp
