// Changes that one commit writes together: new items, item patches, checklist steps and label links.
// Building a batch touches nothing; Engine::commit_batch turns it into operations, in the order the
// changes were added, and writes them in one append.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/patch.hpp"
#include "model/id.hpp"

namespace elvarin::engine {

class ChangeBatch {
 public:
  struct Creation {
    model::ItemId id;
    NewItem item;
  };
  struct Update {
    model::ItemId id;
    ItemPatch patch;
  };
  struct NewStep {
    model::StepId id;
    model::ItemId item;
    std::string title;
  };
  struct StepCheck {
    model::StepId step;
    bool done = false;
  };
  struct StepRename {
    model::StepId step;
    std::string title;
  };
  struct LabelLink {
    model::ItemId item;
    model::LabelId label;
    bool on = false;
  };
  using Change = std::variant<Creation, Update, NewStep, StepCheck, StepRename, LabelLink>;

  // The new item's id, known before the commit. It is pending, not in the trash, and ranked after
  // every item, those created before it in the batch included.
  model::ItemId create_item(NewItem item);
  // The patch's fields and `updated_at`; the item must exist when the batch is committed.
  void update_item(const model::ItemId& id, ItemPatch patch);
  // An unchecked step at the end of the item's checklist, after those added before it in the batch.
  model::StepId add_step(const model::ItemId& item, std::string title);
  // Checked: `done` true and `closed_at` the commit's time; unchecked: `done` false, `closed_at` null.
  void check_step(const model::StepId& step, bool done);
  void rename_step(const model::StepId& step, std::string title);
  // The link's "on": a label taken off stays a link that is off, as every device records it.
  void link_label(const model::ItemId& item, const model::LabelId& label, bool on);

  bool empty() const { return changes_.empty(); }
  const std::vector<Change>& changes() const { return changes_; }
  std::vector<Change> take_changes() && { return std::move(changes_); }

 private:
  std::vector<Change> changes_;
};

}  // namespace elvarin::engine
