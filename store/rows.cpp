#include "store/rows.hpp"

#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "model/day.hpp"
#include "model/id.hpp"
#include "store/item_columns.hpp"
#include "store/sql_text.hpp"

namespace elvarin::store {

namespace {

std::string joined_columns(std::string_view prefix) {
  return join({prefix, "id, ", column_list(kItemColumns, [](const ItemColumn& column) { return column.name; }, prefix)});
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

auto parser_for(std::type_identity<model::ItemKind>) { return &model::parse_item_kind; }
auto parser_for(std::type_identity<model::State>) { return &model::parse_state; }
auto parser_for(std::type_identity<model::Stage>) { return &model::parse_stage; }
auto parser_for(std::type_identity<model::Slot>) { return &model::parse_slot; }
template <class T>
auto parser_for(std::type_identity<T>) {  // identifiers, days and times
  return &T::parse;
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

  // The reading that suits a record field of that type; `label` names the column in a Corrupt error.
  template <class T>
  RowReader& field(int column, std::string_view label, T& into) {
    if constexpr (is_one_of<T, std::string, std::optional<std::string>>) {
      return text(column, into);
    } else if constexpr (is_one_of<T, std::int64_t, std::optional<std::int64_t>>) {
      return integer(column, into);
    } else if constexpr (std::is_same_v<T, bool>) {
      return flag(column, into);
    } else {
      return parsed(column, label, parser_for(std::type_identity<typename FieldValue<T>::type>()), into);
    }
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
  for (int column = 1; const ItemColumn& spec : kItemColumns) {
    std::visit([&](auto member) { read.field(column, spec.name, item.*member); }, spec.field);
    ++column;
  }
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
