#include "store/rows.hpp"

#include <array>
#include <optional>
#include <string_view>

#include "model/day.hpp"
#include "model/id.hpp"
#include "store/sql_text.hpp"

namespace elvarin::store {

namespace {

constexpr std::array<std::string_view, 23> kItemColumnNames{
    "id",         "kind",       "title",      "note",        "state",  "binned",          "plan_id",      "section_id",
    "domain_id",  "stage",      "planned_on", "slot",        "due_on", "alert_at",        "rank",         "focus_rank",
    "created_at", "updated_at", "closed_at",  "assignee_id", "cycle",  "cycle_source_id", "cycle_paused",
};

std::string joined_columns(std::string_view prefix) {
  return column_list(kItemColumnNames, [](std::string_view name) { return name; }, prefix);
}

StoreError corrupt(std::string_view label, const std::string& parser_message) {
  return {StoreError::Kind::Corrupt, std::string(label) + " : " + parser_message};
}

template <class Parse>
auto parse_text(const Query& row, int column, std::string_view label, Parse parse)
    -> std::expected<typename decltype(parse(std::string_view()))::value_type, StoreError> {
  auto text = row.text(column);
  if (!text) return std::unexpected(text.error());
  auto parsed = parse(*text);
  if (!parsed) return std::unexpected(corrupt(label, parsed.error().message()));
  return *parsed;
}

// Reads the columns of one row into the fields of a record; after the first failure it reads nothing
// more, and status() reports that failure.
class RowReader {
 public:
  explicit RowReader(const Query& row) : row_(row) {}

  RowReader& text(int column, std::string& into) {
    if (auto value = unless_failed(row_.text(column))) into = std::string(*value);
    return *this;
  }
  RowReader& text(int column, std::optional<std::string>& into) {
    if (row_.is_null(column)) return *this;
    if (auto value = unless_failed(row_.text(column))) into = std::string(*value);
    return *this;
  }
  RowReader& integer(int column, std::int64_t& into) {
    if (auto value = unless_failed(row_.integer(column))) into = *value;
    return *this;
  }
  RowReader& integer(int column, std::optional<std::int64_t>& into) {
    if (row_.is_null(column)) return *this;
    if (auto value = unless_failed(row_.integer(column))) into = *value;
    return *this;
  }
  RowReader& size(int column, std::uint64_t& into) {
    if (auto value = unless_failed(row_.integer(column))) into = *value < 0 ? 0 : static_cast<std::uint64_t>(*value);
    return *this;
  }
  RowReader& flag(int column, bool& into) {
    if (auto value = unless_failed(row_.integer(column))) into = *value != 0;
    return *this;
  }
  template <class T, class Parse>
  RowReader& parsed(int column, std::string_view label, Parse parse, T& into) {
    if (auto value = unless_failed(parse_text(row_, column, label, parse))) into = *value;
    return *this;
  }
  template <class T, class Parse>
  RowReader& parsed(int column, std::string_view label, Parse parse, std::optional<T>& into) {
    if (row_.is_null(column)) return *this;
    if (auto text = unless_failed(row_.text(column))) {
      auto value = parse(*text);
      if (value) {
        into = *value;
      } else {
        failure_ = corrupt(label, value.error().message());
      }
    }
    return *this;
  }

  template <class Record>
  std::expected<Record, StoreError> finish(Record record) const {
    if (failure_) return std::unexpected(*failure_);
    return record;
  }

 private:
  template <class T>
  std::optional<T> unless_failed(std::expected<T, StoreError> value) {
    if (failure_) return std::nullopt;
    if (!value) {
      failure_ = value.error();
      return std::nullopt;
    }
    return std::move(*value);
  }

  const Query& row_;
  std::optional<StoreError> failure_;
};

}  // namespace

// Each record below starts from its identifiers, which have no default, and the reader fills every
// other field; leaving them out of the initializer is the point.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

const std::string& item_columns() {
  static const std::string list = joined_columns("");
  return list;
}

const std::string& item_columns_aliased() {
  static const std::string list = joined_columns("i.");
  return list;
}

std::expected<model::Item, StoreError> item_from_row(const Query& row) {
  auto id = parse_text(row, 0, "id", model::ItemId::parse);
  if (!id) return std::unexpected(id.error());
  model::Item item{.id = *id};
  RowReader read(row);
  read.parsed(1, "kind", model::parse_item_kind, item.kind)
      .text(2, item.title)
      .text(3, item.note)
      .parsed(4, "state", model::parse_state, item.state)
      .flag(5, item.binned)
      .parsed(6, "plan_id", model::ItemId::parse, item.plan_id)
      .parsed(7, "section_id", model::ItemId::parse, item.section_id)
      .parsed(8, "domain_id", model::DomainId::parse, item.domain_id)
      .parsed(9, "stage", model::parse_stage, item.stage)
      .parsed(10, "planned_on", model::Day::parse, item.planned_on)
      .parsed(11, "slot", model::parse_slot, item.slot)
      .parsed(12, "due_on", model::Day::parse, item.due_on)
      .parsed(13, "alert_at", model::TimeOfDay::parse, item.alert_at)
      .text(14, item.rank)
      .text(15, item.focus_rank)
      .integer(16, item.created_at)
      .integer(17, item.updated_at)
      .integer(18, item.closed_at)
      .parsed(19, "assignee_id", model::PersonId::parse, item.assignee_id)
      .text(20, item.cycle)
      .parsed(21, "cycle_source_id", model::ItemId::parse, item.cycle_source_id)
      .flag(22, item.cycle_paused);
  return read.finish(std::move(item));
}

std::expected<StepRow, StoreError> step_from_row(const Query& row) {
  auto id = parse_text(row, 0, "step.id", model::StepId::parse);
  if (!id) return std::unexpected(id.error());
  auto item_id = parse_text(row, 1, "step.item_id", model::ItemId::parse);
  if (!item_id) return std::unexpected(item_id.error());
  StepRow step{.id = *id, .item_id = *item_id};
  RowReader read(row);
  read.text(2, step.title).flag(3, step.done).text(4, step.rank).integer(5, step.closed_at);
  return read.finish(std::move(step));
}

std::expected<AttachmentRow, StoreError> attachment_from_row(const Query& row) {
  auto id = parse_text(row, 0, "attachment.id", model::Uuid::parse);
  if (!id) return std::unexpected(id.error());
  auto item_id = parse_text(row, 1, "attachment.item_id", model::ItemId::parse);
  if (!item_id) return std::unexpected(item_id.error());
  AttachmentRow attachment{.id = *id, .item_id = *item_id};
  RowReader read(row);
  read.text(2, attachment.name)
      .text(3, attachment.mime)
      .size(4, attachment.size)
      .text(5, attachment.hash)
      .text(6, attachment.rank)
      .integer(7, attachment.added_at);
  return read.finish(std::move(attachment));
}

std::expected<LabelRow, StoreError> label_from_row(const Query& row) {
  auto id = parse_text(row, 0, "label.id", model::LabelId::parse);
  if (!id) return std::unexpected(id.error());
  LabelRow label{.id = *id};
  RowReader read(row);
  read.text(1, label.title)
      .text(2, label.shortcut)
      .parsed(3, "label.parent_id", model::LabelId::parse, label.parent_id)
      .text(4, label.rank)
      .integer(5, label.last_used_at);
  return read.finish(std::move(label));
}

std::expected<DomainRow, StoreError> domain_from_row(const Query& row) {
  auto id = parse_text(row, 0, "domain.id", model::DomainId::parse);
  if (!id) return std::unexpected(id.error());
  DomainRow domain{.id = *id};
  RowReader read(row);
  read.text(1, domain.title).flag(2, domain.visible).text(3, domain.rank);
  return read.finish(std::move(domain));
}

}  // namespace elvarin::store
