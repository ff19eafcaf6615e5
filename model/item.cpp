/*
 * Converts the four item enumerations to and from their fixed texts. Both directions go through
 * the arrays in the header, with the enumerator value as the index, so the numbering of each enum
 * and the order of its array must change together.
 */
#include "model/item.hpp"

#include <array>
#include <cstddef>

namespace elvarin::model {
namespace {

// Searches the array in order and turns the matching index into the enumerator: "done" sits at
// index 1 of kStateTexts, so it becomes State::Done.
template <class Enum, std::size_t N>
std::expected<Enum, ParseEnumError> parse_exact(std::string_view text,
                                                const std::array<std::string_view, N>& texts,
                                                std::string_view type_name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<Enum>(i);
  }
  // Both texts are copied, so the error does not depend on the caller's buffer.
  return std::unexpected(ParseEnumError{std::string(text), std::string(type_name)});
}

}  // namespace

std::string ParseEnumError::message() const {
  return "invalid value \u201C" + rejected + "\u201D for " + type_name;
}

// The index is not checked, so the value must be a declared enumerator.
std::string_view to_text(ItemKind kind) { return kItemKindTexts[static_cast<std::size_t>(kind)]; }
std::string_view to_text(State state) { return kStateTexts[static_cast<std::size_t>(state)]; }
std::string_view to_text(Stage stage) { return kStageTexts[static_cast<std::size_t>(stage)]; }
std::string_view to_text(Slot slot) { return kSlotTexts[static_cast<std::size_t>(slot)]; }

std::expected<ItemKind, ParseEnumError> parse_item_kind(std::string_view text) {
  return parse_exact<ItemKind>(text, kItemKindTexts, "ItemKind");
}
std::expected<State, ParseEnumError> parse_state(std::string_view text) {
  return parse_exact<State>(text, kStateTexts, "State");
}
std::expected<Stage, ParseEnumError> parse_stage(std::string_view text) {
  return parse_exact<Stage>(text, kStageTexts, "Stage");
}
std::expected<Slot, ParseEnumError> parse_slot(std::string_view text) {
  return parse_exact<Slot>(text, kSlotTexts, "Slot");
}

}  // namespace elvarin::model
