// Readers of tool arguments. Each takes the arguments object (always a JSON object) and returns the
// value or the one line of English the agent gets. Characters are Unicode scalar values throughout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/engine.hpp"
#include "mcp/json_text.hpp"
#include "model/day.hpp"
#include "model/id.hpp"
#include "model/item.hpp"
#include "store/store.hpp"

namespace elvarin::mcp {

// Limits the tools enforce; the catalogue publishes the same numbers in its schemas.
inline constexpr std::uint64_t kDefaultLimit = 100;
inline constexpr std::uint64_t kMaxLimit = 500;
inline constexpr std::size_t kTitleMax = 500;
inline constexpr std::size_t kNoteMax = 20000;
inline constexpr std::size_t kQueryMax = 200;
inline constexpr std::size_t kEnumTextMax = 16;  // `kind` and `stage`
inline constexpr std::size_t kPlanIdTextMax = 64;
inline constexpr std::size_t kShortestIdEnd = 6;

struct NamedView {
  std::string_view name;
  store::View view;
};

// Every view by its canonical name, in display order: the catalogue's choices and the list an unknown
// name is answered with. The views of open work come first.
inline constexpr std::array<NamedView, 7> kViews{{
    {"inbox", store::View::Inbox},
    {"today", store::View::Today},
    {"upcoming", store::View::Upcoming},
    {"anytime", store::View::Anytime},
    {"someday", store::View::Someday},
    {"logbook", store::View::Logbook},
    {"trash", store::View::Trash},
}};
// The views the overview counts: open work, so neither the logbook nor the trash.
inline constexpr std::span<const NamedView> kOpenViews = std::span(kViews).first<5>();

template <class T>
using Read = std::expected<T, std::string>;

// A day argument: nothing when absent, an empty inner value for null (clear the day), else the day.
using DayArg = std::optional<std::optional<model::Day>>;

// A string, unchanged; absent, null or another type is an error.
Read<std::string> text_arg(const Json& arguments, std::string_view key);
// A string of at most `max` characters, unchanged; nothing when absent or null.
Read<std::optional<std::string>> opt_text(const Json& arguments, std::string_view key, std::size_t max);
// A boolean; nothing when absent or null.
Read<std::optional<bool>> bool_arg(const Json& arguments, std::string_view key);
// `limit`: a JSON integer from 1 to kMaxLimit (a number written with a fraction or an exponent is not
// one); `default_limit` when absent or null.
Read<std::uint64_t> limit_arg(const Json& arguments, std::uint64_t default_limit = kDefaultLimit);
// `today`: a YYYY-MM-DD day; the engine clock's UTC day when absent or null.
Read<model::Day> today_arg(const Json& arguments, engine::Engine& engine);
// A YYYY-MM-DD day or null (see DayArg).
Read<DayArg> day_arg(const Json& arguments, std::string_view key);
// `title`, at most kTitleMax characters before trimming, then trimmed of white space and not empty.
// Absent or null: an error when `required`, else nothing.
Read<std::optional<std::string>> title_arg(const Json& arguments, bool required);

// A view name in any letter case, canonical or alternative ("focus", "bin", ...).
Read<store::View> parse_view(std::string_view text);
// Exactly "captured", "ready" or "reserved".
Read<model::Stage> parse_stage(std::string_view text);
// A full item id or its last characters (at least kShortestIdEnd, white space around ignored, A-F in
// either case), resolved to the one item whose id ends so.
Read<model::ItemId> item_id(const store::Store& store, std::string_view text);
// `id`: text_arg, then item_id.
Read<model::ItemId> item_id_arg(const store::Store& store, const Json& arguments);

std::string store_error(const store::StoreError& error);
std::string engine_error(const engine::EngineError& error);

}  // namespace elvarin::mcp
