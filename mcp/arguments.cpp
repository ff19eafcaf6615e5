#include "mcp/arguments.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "model/text.hpp"

namespace elvarin::mcp {
namespace {

// The member under `key`, or null when there is none.
const Json* find_member(const Json& arguments, std::string_view key) {
  const auto member = arguments.find(key);
  return member == arguments.end() ? nullptr : &*member;
}

bool given(const Json* value) { return value != nullptr && !value->is_null(); }

std::optional<model::Day> as_day(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  auto day = model::Day::parse(value.get_ref<const std::string&>());
  if (!day) return std::nullopt;
  return *day;
}

// A JSON integer from 1 to kMaxLimit. nlohmann holds an integer as signed or unsigned depending on
// how it was made (the parser makes every non-negative one unsigned), so both are checked.
std::optional<std::uint64_t> as_limit(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto limit = value.get<std::uint64_t>();
    if (limit >= 1 && limit <= kMaxLimit) return limit;
  } else if (value.is_number_integer()) {
    const auto limit = value.get<std::int64_t>();
    if (limit >= 1 && static_cast<std::uint64_t>(limit) <= kMaxLimit) return static_cast<std::uint64_t>(limit);
  }
  return std::nullopt;
}

// The app's alternative names; an unknown name is answered with the canonical ones only.
constexpr std::array<NamedView, 7> kAlternativeViewNames{{
    {"capture", store::View::Inbox},
    {"focus", store::View::Today},
    {"horizon", store::View::Upcoming},
    {"ready", store::View::Anytime},
    {"reserve", store::View::Someday},
    {"history", store::View::Logbook},
    {"bin", store::View::Trash},
}};

std::string canonical_view_names() {
  std::string names;
  for (const NamedView& view : kViews) names += (names.empty() ? "" : ", ") + std::string(view.name);
  return names;
}

}  // namespace

Read<std::string> text_arg(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  if (value == nullptr || !value->is_string()) {
    return std::unexpected("missing or invalid argument: " + std::string(key) + " (string expected)");
  }
  return value->get<std::string>();
}

Read<std::optional<std::string>> opt_text(const Json& arguments, std::string_view key, std::size_t max) {
  const Json* value = find_member(arguments, key);
  if (!given(value)) return std::nullopt;
  if (!value->is_string()) return std::unexpected(std::string(key) + " must be a string");
  const auto& text = value->get_ref<const std::string&>();
  if (model::count_code_points(text) > max) {
    return std::unexpected(std::string(key) + " is longer than " + std::to_string(max) + " characters");
  }
  return text;
}

Read<std::optional<bool>> bool_arg(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  if (!given(value)) return std::nullopt;
  if (!value->is_boolean()) return std::unexpected(std::string(key) + " must be a boolean");
  return value->get<bool>();
}

Read<std::uint64_t> limit_arg(const Json& arguments, std::uint64_t default_limit) {
  const Json* value = find_member(arguments, "limit");
  if (!given(value)) return default_limit;
  const auto limit = as_limit(*value);
  if (!limit) {
    return std::unexpected("limit must be an integer between 1 and " + std::to_string(kMaxLimit));
  }
  return *limit;
}

Read<model::Day> today_arg(const Json& arguments, engine::Engine& engine) {
  const Json* value = find_member(arguments, "today");
  if (!given(value)) {
    constexpr std::uint64_t kLatestMs = std::numeric_limits<std::int64_t>::max();
    auto day = model::Day::from_epoch_ms(static_cast<std::int64_t>(std::min(engine.now_ms(), kLatestMs)));
    if (!day) return std::unexpected(day.error().message());
    return *day;
  }
  const auto day = as_day(*value);
  if (!day) return std::unexpected(std::string("today must be a date formatted YYYY-MM-DD"));
  return *day;
}

Read<DayArg> day_arg(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  if (value == nullptr) return DayArg{};
  if (value->is_null()) return DayArg(std::in_place, std::nullopt);
  const auto day = as_day(*value);
  if (!day) return std::unexpected(std::string(key) + " must be a date formatted YYYY-MM-DD, or null");
  return DayArg(std::in_place, *day);
}

Read<std::optional<std::string>> title_arg(const Json& arguments, bool required) {
  const auto title = opt_text(arguments, "title", kTitleMax);
  if (!title) return std::unexpected(title.error());
  if (!*title) {
    if (required) return std::unexpected(std::string("missing or invalid argument: title (string expected)"));
    return std::nullopt;
  }
  const std::string_view trimmed = model::trim_white_space(**title);
  if (trimmed.empty()) return std::unexpected(std::string("title must not be empty"));
  return std::string(trimmed);
}

Read<store::View> parse_view(std::string_view text) {
  const std::string lowered = model::to_lower(text);
  for (const auto& names : {std::span<const NamedView>(kViews), std::span<const NamedView>(kAlternativeViewNames)}) {
    const auto known = std::ranges::find(names, lowered, &NamedView::name);
    if (known != names.end()) return known->view;
  }
  return std::unexpected("unknown view: " + lowered + ". Expected one of: " + canonical_view_names());
}

Read<model::Stage> parse_stage(std::string_view text) {
  const auto stage = model::parse_stage(text);
  if (!stage) return std::unexpected(std::string("stage must be one of: captured, ready, reserved"));
  return *stage;
}

Read<model::ItemId> item_id(const store::Store& store, std::string_view text) {
  const std::string end(model::trim_white_space(text));
  if (model::count_code_points(end) < kShortestIdEnd) {
    return std::unexpected("id too short: give at least " + std::to_string(kShortestIdEnd) + " characters");
  }
  const auto ids = store.find_ids_by_suffix(end);
  if (!ids) return std::unexpected(store_error(ids.error()));
  if (ids->empty()) return std::unexpected("no item has an id ending with \u201C" + end + "\u201D");
  if (ids->size() > 1) {
    return std::unexpected("\u201C" + end + "\u201D is ambiguous (" + std::to_string(ids->size()) +
                           " items): give more characters");
  }
  const auto id = model::ItemId::parse(ids->front());
  if (!id) return std::unexpected(std::string("invalid id"));
  return *id;
}

Read<model::ItemId> item_id_arg(const store::Store& store, const Json& arguments) {
  const auto text = text_arg(arguments, "id");
  if (!text) return std::unexpected(text.error());
  return item_id(store, *text);
}

std::string store_error(const store::StoreError& error) { return "library error: " + error.message(); }

std::string engine_error(const engine::EngineError& error) { return "cannot change the library: " + error.message(); }

}  // namespace elvarin::mcp
