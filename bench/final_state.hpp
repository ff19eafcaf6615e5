// The state a replay converges to, computed in memory: per field the newest accepted write, per
// entity the newest delete, per pair the newest link change. It is what the floor of the design
// inserts, and it follows the projection's rules (conversion, staleness, survivors of a delete).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/columns.hpp"
#include "sync/journal.hpp"

namespace elvarin::bench {

struct FieldWinner {
  const store::columns::Column* column;
  const sync::Hlc* clock;  // points into the operation that wrote it
  store::SqlValue value;
};

struct EntityState {
  std::string_view entity_name;  // these views point into the first operation on the entity
  std::string_view entity_id;
  const store::columns::Entity* entity = nullptr;  // exactly one of entity and link is set
  const store::columns::Link* link = nullptr;
  const sync::Hlc* tombstone = nullptr;
  std::vector<FieldWinner> fields{};  // for a link, the one field "on" with 1 or 0
};

// Operations must outlive the state: it keeps pointers to their clocks and names.
class FinalState {
 public:
  void apply(const sync::Op& op);

  const std::unordered_map<std::string, EntityState>& entities() const { return entities_; }

 private:
  EntityState* state_of(const sync::Op& op);
  static void apply_set(EntityState& state, const sync::Op& op);
  static void apply_delete(EntityState& state, const sync::Op& op);
  static void apply_link(EntityState& state, const sync::Op& op);

  std::unordered_map<std::string, EntityState> entities_;  // by entity name, NUL, entity id
  std::string key_;                                        // reused for every lookup
};

}  // namespace elvarin::bench
