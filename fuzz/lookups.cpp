// Agents type id ends and search texts: no text may change what a lookup statement does. Every id found
// by suffix must really end with that suffix, and searches must answer for any text.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.hpp"
#include "tests/support/library_writer.hpp"

namespace {

elvarin::store::Store& fixture() {
  static elvarin::store::Store store = [] {
    auto opened = elvarin::store::Store::open_in_memory();
    if (!opened) std::abort();
    std::vector<elvarin::sync::Op> ops;
    const char* titles[] = {"50% off", "under_score", "back\\slash", "Écrire à Léa", "plain title"};
    std::uint64_t seq = 0;
    for (const char* title : titles) {
      ++seq;
      elvarin::sync::Fields fields;
      fields["kind"] = std::string("task");
      fields["title"] = std::string(title);
      fields["note"] = std::string("note of ") + title;
      ops.push_back(elvarin::testing::make_set("fuzz", seq, 1000 + seq, 0, "item",
                                               elvarin::model::ItemId::new_v7().text(), fields));
    }
    if (!opened->apply_batch(ops, std::nullopt)) std::abort();
    return std::move(*opened);
  }();
  return store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto& store = fixture();
  if (auto ids = store.find_ids_by_suffix(text); ids) {
    std::string lowered(text);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& id : *ids) {
      if (id.size() < lowered.size() || id.compare(id.size() - lowered.size(), lowered.size(), lowered) != 0) {
        std::abort();
      }
    }
  }
  (void)store.search_items(text, 10);
  return 0;
}
