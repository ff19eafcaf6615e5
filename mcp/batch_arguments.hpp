// Readers shared by the tools that take many entries or name things by title: the entry list, lists
// of titles and names, areas and labels by id or exact title, an item's steps by the end of their
// id, and the reminder time. Errors are one line of English, as the other argument readers give.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/arguments.hpp"
#include "store/store.hpp"

namespace elvarin::mcp {

inline constexpr std::size_t kMostEntries = 50;       // items of create_items, edits of edit_items
inline constexpr std::size_t kMostNamesPerEntry = 50;  // labels of one entry
inline constexpr std::size_t kMostStepsPerEntry = 100;
inline constexpr std::size_t kNameTextMax = 500;       // an id, or a title of an area or a label

// `key`: an array of 1 to kMostEntries objects; "items must be an array of 1 to 50 entries" else,
// and "items[3] must be an object" for an entry that is not one.
Read<std::vector<const Json*>> entries_arg(const Json& arguments, std::string_view key);
// "items[3]: " + error: which entry of the call an error is about.
std::string at_entry(std::string_view key, std::size_t index, std::string_view error);

// `key`: nothing when absent or null, else an array of at most `most` strings of at most
// kNameTextMax characters each.
Read<std::vector<std::string>> names_arg(const Json& arguments, std::string_view key, std::size_t most);
// `key`: as names_arg, each trimmed and held to the title rules (not empty, at most kTitleMax
// characters before trimming).
Read<std::vector<std::string>> titles_arg(const Json& arguments, std::string_view key, std::size_t most);
// `reminder`: nothing when absent, an empty inner value for null, else an "HH:MM" time.
Read<std::optional<std::optional<model::TimeOfDay>>> reminder_arg(const Json& arguments);

// An area or a label by its id (in full or its last characters, at least kShortestIdEnd, A-F in
// either case), else by its exact title.
Read<model::DomainId> area_named(const store::Store& store, std::string_view text);
Read<model::LabelId> label_named(const store::Store& store, std::string_view text);

// The step of `steps` (one item's) whose id is `text` or ends with it (at least kShortestIdEnd
// characters, A-F in either case).
Read<model::StepId> step_named(const std::vector<store::StepRow>& steps, std::string_view text);

}  // namespace elvarin::mcp
