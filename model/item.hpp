// The item record and its enumerations, with their fixed lower-case text forms.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/day.hpp"
#include "model/expected_layout.hpp"
#include "model/id.hpp"

namespace elvarin::model {

// One byte each, so that a std::optional of one, held in a std::expected, leaves no tail padding
// (model/expected_layout.hpp).
enum class ItemKind : std::uint8_t { Task, Plan, Section };
enum class State : std::uint8_t { Pending, Done, Dropped };
enum class Stage : std::uint8_t { Captured, Ready, Reserved };
enum class Slot : std::uint8_t { Day, Evening };

// Text forms indexed by enumerator value; the order of each array is the order of its enum. The
// projection's columns accept exactly these.
inline constexpr std::array<std::string_view, 3> kItemKindTexts = {"task", "plan", "section"};
inline constexpr std::array<std::string_view, 3> kStateTexts = {"pending", "done", "dropped"};
inline constexpr std::array<std::string_view, 3> kStageTexts = {"captured", "ready", "reserved"};
inline constexpr std::array<std::string_view, 2> kSlotTexts = {"day", "evening"};

// Text that is not exactly one of an enumeration's forms (letter case counts, nothing is trimmed).
struct ParseEnumError {
  std::string rejected;
  std::string type_name;  // "ItemKind", "State", "Stage" or "Slot"
  // invalid value “{rejected}” for {type_name}
  std::string message() const;
};

std::string_view to_text(ItemKind kind);
std::string_view to_text(State state);
std::string_view to_text(Stage stage);
std::string_view to_text(Slot slot);

std::expected<ItemKind, ParseEnumError> parse_item_kind(std::string_view text);
std::expected<State, ParseEnumError> parse_state(std::string_view text);
std::expected<Stage, ParseEnumError> parse_stage(std::string_view text);
std::expected<Slot, ParseEnumError> parse_slot(std::string_view text);

// One task, plan or section as the projection holds it; fields in the order of the item columns, but
// for `cycle` last, which leaves no tail padding. Every field but the id has a default, so that a record
// is written from the fields it sets.
struct Item {
  ItemId id;
  ItemKind kind = ItemKind::Task;
  std::string title;
  std::string note;
  State state = State::Pending;
  bool binned = false;
  std::optional<ItemId> plan_id{};
  std::optional<ItemId> section_id{};
  std::optional<DomainId> domain_id{};
  Stage stage = Stage::Captured;
  std::optional<Day> planned_on{};
  Slot slot = Slot::Day;
  std::optional<Day> due_on{};
  std::optional<TimeOfDay> alert_at{};
  std::string rank;  // empty when unranked
  std::optional<std::string> focus_rank{};
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> closed_at{};
  std::optional<PersonId> assignee_id{};
  std::optional<ItemId> cycle_source_id{};
  bool cycle_paused = false;
  std::optional<std::string> cycle{};  // the app's repetition rule, carried but not interpreted
};
static_assert(fits_in_expected<Item>, "tail padding: see model/expected_layout.hpp");

}  // namespace elvarin::model
