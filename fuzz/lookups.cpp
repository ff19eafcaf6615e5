// Agents type id ends and search texts: no text may change what a lookup statement does. Both lookups
// are checked against a plain scan of the few items of the fixture: the suffix lookup must give exactly
// the ids that end with the text, the search exactly the items whose title or note contains it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "fuzz/invariant.hpp"
#include "store/store.hpp"
#include "tests/support/library_writer.hpp"

namespace {

struct Entry {
  std::string id;
  std::string title;
  std::string note;
};

struct Fixture {
  elvarin::store::Store store;
  std::vector<Entry> entries;
};

constexpr std::uint64_t kSearchLimit = 10;  // more than the fixture holds, so no match is cut off

Fixture make_fixture() {
  auto opened = elvarin::store::Store::open_in_memory();
  if (!opened) std::abort();
  // Titles that hold the LIKE wildcards and escape, and letters beyond ASCII.
  const char* titles[] = {"50% off", "under_score", "back\\slash", "Écrire à Léa", "plain title"};
  std::vector<Entry> entries;
  std::vector<elvarin::sync::Op> ops;
  std::uint64_t seq = 0;
  for (const char* title : titles) {
    ++seq;
    Entry entry{elvarin::model::ItemId::new_v7().text(), title, std::string("note of ") + title};
    elvarin::sync::Fields fields;
    fields["kind"] = std::string("task");
    fields["title"] = entry.title;
    fields["note"] = entry.note;
    ops.push_back(elvarin::testing::make_set("fuzz", seq, 1000 + seq, 0, "item", entry.id, fields));
    entries.push_back(std::move(entry));
  }
  if (!opened->apply_batch(ops, std::nullopt)) std::abort();
  return Fixture{std::move(*opened), std::move(entries)};
}

Fixture& fixture() {
  static Fixture fixture = make_fixture();
  return fixture;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(), ascii_lower);
  return lowered;
}

// Search ignores the case of ASCII letters only.
bool contains(std::string_view haystack, std::string_view needle) {
  return ascii_lowered(haystack).find(ascii_lowered(needle)) != std::string::npos;
}

bool is_suffix_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

void check_suffix_lookup(const Fixture& fixture, std::string_view text) {
  auto found = fixture.store.find_ids_by_suffix(text);
  elvarin::fuzz::require(found.has_value(), "the suffix lookup answers");
  std::vector<std::string> expected;
  if (!text.empty() && std::ranges::all_of(text, is_suffix_char)) {
    for (const auto& entry : fixture.entries) {
      if (entry.id.ends_with(ascii_lowered(text))) expected.push_back(entry.id);
    }
  }
  std::ranges::sort(expected);
  elvarin::fuzz::require(*found == expected, "the suffix lookup finds exactly the ids ending with the text");
}

// Agents' texts arrive in JSON and so are valid UTF-8; SQLite compares any other bytes by its own
// lenient decoding, which a byte scan does not model, so those only have to get an answer.
void check_search(const Fixture& fixture, std::string_view text) {
  auto found = fixture.store.search_items(text, kSearchLimit);
  elvarin::fuzz::require(found.has_value(), "the search answers");
  if (!simdjson::validate_utf8(text.data(), text.size())) return;
  std::set<std::string> found_ids;
  for (const auto& item : *found) found_ids.insert(item.id.text());
  std::set<std::string> expected;
  for (const auto& entry : fixture.entries) {
    if (contains(entry.title, text) || contains(entry.note, text)) expected.insert(entry.id);
  }
  elvarin::fuzz::require(found_ids == expected, "the search finds exactly the items whose title or note holds the text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const Fixture& lookups = fixture();
  check_suffix_lookup(lookups, text);
  check_search(lookups, text);
  return 0;
}
