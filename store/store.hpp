// The projection: an SQLite picture of the library, in memory or in a database file that every server
// of the library shares (open_shared), rebuilt from the folder whenever it cannot be trusted.
// It owns the user tables and the bookkeeping that makes replay convergent and incremental (a clock per
// written field, a tombstone per deleted entity, a read position per journal segment, local markers).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/day.hpp"
#include "model/expected_layout.hpp"
#include "model/id.hpp"
#include "model/item.hpp"
#include "sync/journal.hpp"
#include "sync/library.hpp"

struct sqlite3;

namespace elvarin::store {

inline constexpr std::int64_t kSchemaVersion = 7;

struct StoreError {
  enum class Kind { Sqlite, NewerSchema, Corrupt };
  Kind kind;
  std::string text;           // SQLite's text for Sqlite, the message for Corrupt
  std::int64_t found = 0;     // NewerSchema
  std::int64_t supported = 0; // NewerSchema
  // "SQLite error: {}", "schema {found} is newer than the supported schema ({supported})",
  // "unreadable data: {}"
  std::string message() const;
};

// What happened to the changes of one batch or snapshot.
struct ApplyStats {
  std::uint64_t applied = 0;
  std::uint64_t stale = 0;
  std::uint64_t invalid = 0;
  std::uint64_t unrecognized = 0;
  friend bool operator==(const ApplyStats&, const ApplyStats&) = default;
};

// Where a batch ends in the journal.
struct BatchCursor {
  std::string device;
  std::string segment;
  std::uint64_t byte_offset = 0;
  std::uint64_t seq = 0;  // highest sequence number of the device in the batch
};

class Image;

enum class View { Inbox, Today, Upcoming, Anytime, Someday, Logbook, Trash };

struct StepRow {
  model::StepId id;
  model::ItemId item_id;
  std::string title;
  bool done = false;
  std::string rank;
  std::optional<std::int64_t> closed_at;
};

struct AttachmentRow {
  model::Uuid id;
  model::ItemId item_id;
  std::string name;
  std::optional<std::string> mime;
  std::uint64_t size = 0;
  std::string hash;
  std::string rank;
  std::int64_t added_at = 0;
};

struct LabelRow {
  model::LabelId id;
  std::string title;
  std::optional<std::string> shortcut;
  std::optional<model::LabelId> parent_id;
  std::string rank;
  std::optional<std::int64_t> last_used_at;
};

struct DomainRow {
  model::DomainId id;
  std::string title;
  bool visible = true;
  std::string rank;
};

struct PlanProgress {
  std::uint32_t done = 0;
  std::uint32_t total = 0;
};

// What find_items looks for: the items that every filter given admits.
struct ItemFilter {
  std::optional<model::ItemKind> kind;  // none: tasks and projects
  std::optional<model::State> state;    // none: any state
  std::optional<model::ItemId> plan;
  std::optional<model::DomainId> area;  // the item's own area, else its project's
  std::optional<model::LabelId> label;
  std::optional<model::Day> due_after;  // the four days are inclusive bounds
  std::optional<model::Day> due_before;
  std::optional<model::Day> planned_after;
  std::optional<model::Day> planned_before;
  std::optional<bool> has_due;
  bool include_trashed = false;
  std::string text;  // title or note containing it, as search_items matches; empty: any
};
static_assert(model::fits_in_expected<ItemFilter>, "tail padding: see model/expected_layout.hpp");

struct FoundItems {
  std::vector<model::Item> items;  // the first ones, in find order
  std::uint64_t total = 0;         // all that match
};
static_assert(model::fits_in_expected<FoundItems>, "tail padding: see model/expected_layout.hpp");

struct StoreOptions {
  // False: the opening replay applies its operations one at a time, as batches after it are; slower,
  // and the same rows and counters.
  bool replay_in_memory = true;
};

// The fields of the operation that creates `item`: every item column but the key, an optional one only
// when it holds a value.
sync::Fields creation_fields(const model::Item& item);

// Every call fails with Sqlite when a statement fails; a writing call then leaves the database as it
// was. Queries fail as a whole with Corrupt when a stored identifier, enum, day or time does not parse.
// Reads run outside transactions; one thread at a time.
class Store {
 public:
  // A fresh private ":memory:" database at kSchemaVersion.
  static std::expected<Store, StoreError> open_in_memory(const StoreOptions& options = {});

  // A store over a projection that image() serialized (store/image.hpp): Corrupt when the image holds
  // another schema than this build creates, Sqlite when it is not a database.
  static std::expected<Store, StoreError> open_image(Image image);

  // The projection in a database file that every process of the library opens at once (write-ahead
  // log, read in place through a memory map): the schema is created when the file is new; Corrupt
  // when it holds another schema, NewerSchema a newer one, Sqlite when it is no database or cannot
  // be opened. A link at `file` is not followed. A writer waits up to `busy_wait` for another.
  static std::expected<Store, StoreError> open_shared(const std::filesystem::path& file,
                                                      std::chrono::milliseconds busy_wait);

  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  ~Store();

  // One turn of writing: the writing calls made during it land together when it is committed, and
  // not at all when it is dropped. On a shared projection it holds the write lock (waiting for
  // another process's turn to end) and forgets what this connection kept beside the tables when
  // another connection changed them since its last turn. A writing call that fails ends the turn:
  // it is rolled back whole, and its commit fails.
  class WriteTurn;
  std::expected<WriteTurn, StoreError> begin_write_turn();
  bool shared() const;

  // The bytes kept beside the rows about what produced them (only the engine reads them); nothing
  // when none were kept. keep_opening replaces them.
  std::expected<std::optional<std::string>, StoreError> kept_opening() const;
  std::expected<void, StoreError> keep_opening(std::string_view bytes);
  // The bytes kept in the shared projection `file`, read without changing it (whatever its schema);
  // nothing when it keeps none. Sqlite when it is no database or cannot be opened.
  static std::expected<std::optional<std::string>, StoreError> kept_opening_in(const std::filesystem::path& file);

  // Reads every page of the database: Corrupt, with SQLite's first finding, when one is damaged.
  std::expected<void, StoreError> check_every_page() const;

  // Replaces the whole database of `target` with a copy of this one, in one step that its other
  // connections see as any change. Outside a turn of `target`.
  std::expected<void, StoreError> copy_into(Store& target) const;

  // Bookkeeping.
  // The local marker stored under `key`, or nothing.
  std::expected<std::optional<std::string>, StoreError> local_state(std::string_view key) const;
  // Whether "snapshot:{name}" is present, whatever its value.
  std::expected<bool, StoreError> snapshot_absorbed(std::string_view name) const;
  // The highest sequence number of `device` taken in; 0 when unknown or stored unreadable.
  std::expected<std::uint64_t, StoreError> known_seq(std::string_view device) const;
  // Bytes of that segment already in the projection; 0 when unknown or stored negative.
  std::expected<std::uint64_t, StoreError> cursor(std::string_view device, std::string_view segment) const;
  // Whether any item, area, label or cursor exists (steps, people, settings and markers do not count).
  std::expected<bool, StoreError> has_content() const;
  // Empties every table in one transaction; the schema stays.
  std::expected<void, StoreError> reset_projection();

  // Applies operations in order, in one transaction, under per-field last-writer-wins; with a cursor,
  // records where the batch ends and raises the device's known sequence number.
  std::expected<ApplyStats, StoreError> apply_batch(std::span<const sync::Op> ops,
                                                    const std::optional<BatchCursor>& cursor);
  // Merges a snapshot's operations, raises the cursors and sequence numbers it covers and marks `name`
  // as absorbed, all in one transaction.
  std::expected<ApplyStats, StoreError> absorb_snapshot(std::span<const sync::Op> ops, const sync::Covers& covers,
                                                        const sync::Seqs& seqs, std::string_view name);

  // The replay at opening. On a projection without user rows, clocks and tombstones, begin_replay
  // makes apply_batch and absorb_snapshot resolve their operations in memory, returning the same
  // counters and writing cursors, sequence numbers and markers at once; finish_replay then writes every
  // row and clock once, in one transaction. Queries do not see the replayed rows before it, and after a
  // failed finish_replay the cursors have no rows behind them: the projection must be dropped. On a
  // projection with content both do nothing, and batches are applied one operation at a time.
  std::expected<void, StoreError> begin_replay();
  std::expected<void, StoreError> finish_replay();

  // Views and items. No view shows sections or repeating templates (items with `cycle`).
  // The first `limit` items of the view, in its order.
  std::expected<std::vector<model::Item>, StoreError> view_items(
      View view, model::Day today, std::uint64_t limit = std::numeric_limits<std::uint64_t>::max()) const;
  // Always the size of view_items for the same view and day without a limit.
  std::expected<std::uint64_t, StoreError> view_count(View view, model::Day today) const;
  // Open projects (pending, not trashed).
  std::expected<std::vector<model::Item>, StoreError> list_plans() const;
  // Always the size of list_plans.
  std::expected<std::uint64_t, StoreError> open_plan_count() const;
  // Every project that is not trashed, done and dropped ones included, in the order of `list_plans`.
  std::expected<std::vector<model::Item>, StoreError> list_plans_including_closed() const;
  // The project's items not in the trash, sections included: loose items first, then each section
  // followed by its items; templates left out.
  std::expected<std::vector<model::Item>, StoreError> children_of_plan(const model::ItemId& plan) const;
  // Done and total among the project's tasks that are neither trashed, dropped nor templates.
  std::expected<PlanProgress, StoreError> plan_progress(const model::ItemId& plan) const;
  // Any item, whatever its state, trash flag or cycle; nothing when there is none.
  std::expected<std::optional<model::Item>, StoreError> get_item(const model::ItemId& id) const;
  // The greatest non-empty item rank, or nothing.
  std::expected<std::optional<std::string>, StoreError> max_item_rank() const;

  // Search, lookups and related rows.
  // At most `limit` items whose title or note contains `query` literally (ASCII case ignored), open
  // ones first, then most recently changed; never sections, trashed items or templates.
  std::expected<std::vector<model::Item>, StoreError> search_items(std::string_view query, std::uint64_t limit) const;
  // Ascending ids of the items ending with `suffix` (A-F matched as a-f); empty for an empty suffix
  // or one with anything but hexadecimal digits and '-'.
  std::expected<std::vector<std::string>, StoreError> find_ids_by_suffix(std::string_view suffix) const;
  // How many items the filter admits (never templates; sections only when asked for by kind) and
  // the first `limit` of them by due day, then planned day (items without one after those with
  // one), then rank and id.
  std::expected<FoundItems, StoreError> find_items(const ItemFilter& filter, std::uint64_t limit) const;
  std::expected<std::vector<StepRow>, StoreError> list_steps(const model::ItemId& item) const;
  // Only attachments whose content hash has arrived.
  std::expected<std::vector<AttachmentRow>, StoreError> list_attachments(const model::ItemId& item) const;
  // Links to labels without a row are left out.
  std::expected<std::vector<LabelRow>, StoreError> labels_of_item(const model::ItemId& item) const;
  std::expected<std::vector<LabelRow>, StoreError> list_labels() const;
  std::expected<std::vector<DomainRow>, StoreError> list_domains() const;
  // The areas or labels titled exactly `title`, and those whose id ends with `id_end` (A-F matched
  // as a-f; none for an empty end or one with anything but hexadecimal digits and '-'), by rank, id.
  std::expected<std::vector<DomainRow>, StoreError> domains_named(std::string_view title,
                                                                  std::string_view id_end) const;
  std::expected<std::vector<LabelRow>, StoreError> labels_named(std::string_view title, std::string_view id_end) const;

  // Every row of every table (user tables and bookkeeping), in a canonical order, as text: what tests
  // compare to prove that two replays converged.
  std::expected<std::string, StoreError> dump() const;
  // A copy of the whole projection in SQLite's file format; the store is left as it was.
  std::expected<Image, StoreError> image() const;
  // page_count * page_size of the database.
  std::expected<std::uint64_t, StoreError> size_bytes() const;
  // A number that moves whenever a row may have changed: two equal versions mean that every query
  // answers the same, so callers may keep what they built from the answers.
  std::uint64_t version() const;

  struct Connection;  // the SQLite handle and its kept statements

 private:
  // For the store's own files, which see the Connection's definition.
  friend Connection& connection_of(const Store& store);
  explicit Store(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

class Store::WriteTurn {
 public:
  WriteTurn(WriteTurn&& other) noexcept : db_(std::exchange(other.db_, nullptr)), others_wrote_(other.others_wrote_) {}
  WriteTurn& operator=(WriteTurn&&) = delete;
  ~WriteTurn();

  // Whether another connection changed the database since this one's last turn (always true for the
  // first turn of a shared projection); never for a private one.
  bool others_wrote() const { return others_wrote_; }
  std::expected<void, StoreError> commit();

 private:
  friend class Store;
  // The connection, not the store: a store may be moved or swapped while its turn lasts.
  WriteTurn(sqlite3* db, bool others_wrote) : db_(db), others_wrote_(others_wrote) {}
  sqlite3* db_;
  bool others_wrote_;
};

}  // namespace elvarin::store
