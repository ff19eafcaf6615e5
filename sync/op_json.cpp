#include "sync/op_json.hpp"

#include <array>
#include <optional>

namespace elvarin::sync::json {
namespace {

Read<Hlc> read_hlc(od::value value) {
  Hlc hlc;
  RequiredKeys keys(std::array<std::string_view, 3>{"wall_ms", "counter", "device"});
  auto read = for_each_member(value, [&](std::string_view key, od::value member) -> Read<void> {
    keys.mark(key);
    if (key == "wall_ms") return assign_unsigned(member, hlc.wall_ms);
    if (key == "counter") return assign_unsigned(member, hlc.counter);
    if (key == "device") return assign_text(member, hlc.device);
    return skip_value(member);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (auto complete = keys.check(); !complete) return std::unexpected(std::move(complete.error()));
  return hlc;
}

Read<Fields> read_fields(od::value value) {
  Fields fields;
  auto read = for_each_member(value, [&](std::string_view key, od::value member) -> Read<void> {
    auto field = read_value(member);
    if (!field) return std::unexpected(std::move(field.error()));
    fields.insert_or_assign(std::string(key), std::move(*field));
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return fields;
}

// `fields` only matters once `kind` is known, and `kind` may come after it: a fields value that is not
// an object is remembered as an error and reported only if the change turns out to be a Set.
Read<Change> read_change(od::value value) {
  std::optional<std::string_view> kind;
  std::optional<Read<Fields>> fields;
  auto read = for_each_member(value, [&](std::string_view key, od::value member) -> Read<void> {
    if (key == "kind") {
      auto text = read_text(member);
      if (!text) return std::unexpected(std::move(text.error()));
      kind = *text;
      return {};
    }
    if (key == "fields") {
      od::json_type type;
      if (auto code = member.type().get(type)) return fail(code);
      if (type != od::json_type::object) {
        fields = fail(simdjson::INCORRECT_TYPE);
        return skip_value(member);
      }
      fields = read_fields(member);
      if (!*fields) return std::unexpected(std::move(fields->error()));
      return {};
    }
    return skip_value(member);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (!kind) return std::unexpected(missing("kind"));
  if (*kind == "delete") return Change::del();
  if (*kind != "set")
    return std::unexpected(inside("kind", ReadError{{}, "unknown change kind \"" + std::string(*kind) + "\""}));
  if (!fields) return std::unexpected(missing("fields"));
  if (!*fields) return std::unexpected(inside("fields", std::move(fields->error())));
  return Change::set(std::move(**fields));
}

}  // namespace

Read<Op> read_op(od::value value) {
  Op op;
  RequiredKeys keys(
      std::array<std::string_view, 8>{"id", "device", "seq", "hlc", "entity", "entity_id", "change", "schema"});
  auto read = for_each_member(value, [&](std::string_view key, od::value member) -> Read<void> {
    keys.mark(key);
    if (key == "id") return assign_text(member, op.id);
    if (key == "device") return assign_text(member, op.device);
    if (key == "seq") return assign_unsigned(member, op.seq);
    if (key == "hlc") return assign(read_hlc(member), op.hlc);
    if (key == "entity") return assign_text(member, op.entity);
    if (key == "entity_id") return assign_text(member, op.entity_id);
    if (key == "change") return assign(read_change(member), op.change);
    if (key == "schema") return assign_unsigned(member, op.schema);
    return skip_value(member);
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (auto complete = keys.check(); !complete) return std::unexpected(std::move(complete.error()));
  return op;
}

}  // namespace elvarin::sync::json
