// The replay's states by entity id: millions of lookups among hundreds of thousands of ids, most of
// them missing every cache. Open addressing over slots that hold each id's hash, so that a lookup
// reads one slot and, unless two hashes are equal, one entry. Internal to the store module.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace elvarin::store {

template <class State>
class StatesById {
 public:
  struct Entry {
    std::string id;
    State state;
  };

  // The state of `id`, or nullptr. It stays where it is while entries are added.
  State* find(std::string_view id) {
    const Slot& slot = slots_[slot_of(id, hash_of(id))];
    return slot.index == kEmpty ? nullptr : &entries_[slot.index].state;
  }

  // The state of `id`, added as State{} when there is none.
  State& find_or_add(std::string_view id) {
    const std::uint64_t hash = hash_of(id);
    std::size_t at = slot_of(id, hash);
    if (slots_[at].index != kEmpty) return entries_[slots_[at].index].state;
    if (2 * (entries_.size() + 1) > slots_.size()) {
      grow();
      at = slot_of(id, hash);
    }
    slots_[at] = {hash, static_cast<std::uint32_t>(entries_.size())};
    return entries_.emplace_back(Entry{std::string(id), State{}}).state;
  }

  // In the order the ids first came.
  std::deque<Entry>& entries() { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  static constexpr std::size_t kFirstSlots = 64;  // a power of two, as every size after it

  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t index = kEmpty;
  };

  static std::uint64_t hash_of(std::string_view id) { return std::hash<std::string_view>{}(id); }

  // The slot that holds `id`, or the empty one where it belongs.
  std::size_t slot_of(std::string_view id, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.index == kEmpty || (slot.hash == hash && entries_[slot.index].id == id)) return at;
    }
  }

  // Twice the slots, kept at most half full so that probes stay short.
  void grow() {
    std::vector<Slot> slots(2 * slots_.size());
    const std::size_t mask = slots.size() - 1;
    for (const Slot& slot : slots_) {
      if (slot.index == kEmpty) continue;
      std::size_t at = slot.hash & mask;
      while (slots[at].index != kEmpty) at = (at + 1) & mask;
      slots[at] = slot;
    }
    slots_ = std::move(slots);
  }

  std::vector<Slot> slots_ = std::vector<Slot>(kFirstSlots);
  std::deque<Entry> entries_;
};

}  // namespace elvarin::store
