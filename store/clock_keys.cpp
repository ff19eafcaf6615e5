#include "store/clock_keys.hpp"

#include <array>

#include "store/connection.hpp"

namespace elvarin::store {

namespace {

constexpr std::size_t kIdChars = 36;
constexpr std::size_t kIdBytes = 16;
constexpr std::array<std::size_t, 4> kDashes{8, 13, 18, 23};
constexpr char kDigits[] = "0123456789abcdef";


int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_dash_at(std::size_t i) { return i == kDashes[0] || i == kDashes[1] || i == kDashes[2] || i == kDashes[3]; }

// The 16 bytes of a canonical id, or false.
bool pack_one(std::string_view id, char* out) {
  if (id.size() != kIdChars) return false;
  std::size_t written = 0;
  for (std::size_t i = 0; i < kIdChars; ++i) {
    if (is_dash_at(i)) {
      if (id[i] != '-') return false;
      continue;
    }
    const int high = digit_value(id[i]);
    const int low = digit_value(id[++i]);
    if (high < 0 || low < 0 || is_dash_at(i)) return false;
    out[written++] = static_cast<char>(high << 4 | low);
  }
  return true;
}

void unpack_one(std::string_view bytes, std::string& out) {
  for (std::size_t i = 0, byte = 0; i < kIdChars; ++i) {
    if (is_dash_at(i)) {
      out += '-';
      continue;
    }
    const auto value = static_cast<unsigned char>(bytes[byte++]);
    out += kDigits[value >> 4];
    out += kDigits[value & 0xF];
    ++i;
  }
}

std::size_t pack(std::string_view id, char* out) {
  if (pack_one(id, out)) return kIdBytes;
  if (id.size() == 2 * kIdChars + 1 && id[kIdChars] == ':' && pack_one(id.substr(0, kIdChars), out) &&
      pack_one(id.substr(kIdChars + 1), out + kIdBytes)) {
    return 2 * kIdBytes;
  }
  return 0;
}

std::span<const columns::Entity> all_entities() { return columns::entities(); }

std::optional<std::string_view> entity_name(std::int64_t code) {
  const auto entities = all_entities();
  const auto links = columns::links();
  if (code < 0) return std::nullopt;
  const auto index = static_cast<std::size_t>(code);
  if (index < entities.size()) return entities[index].name;
  if (index - entities.size() < links.size()) return links[index - entities.size()].name;
  return std::nullopt;
}

std::optional<std::string_view> field_name(std::int64_t entity, std::int64_t field) {
  const auto entities = all_entities();
  if (entity >= 0 && static_cast<std::size_t>(entity) < entities.size()) {
    const columns::Column* column = column_of(entities[static_cast<std::size_t>(entity)], field);
    if (column == nullptr) return std::nullopt;
    return column->name;
  }
  if (entity_name(entity) && field == kLinkFieldCode) return columns::kLinkField;
  return std::nullopt;
}

void result_name(sqlite3_context* context, std::optional<std::string_view> name) {
  if (!name) return sqlite3_result_null(context);
  sqlite3_result_text64(context, name->data(), name->size(), SQLITE_STATIC, SQLITE_UTF8);
}

void clock_entity(sqlite3_context* context, int, sqlite3_value** arguments) {
  result_name(context, entity_name(sqlite3_value_int64(arguments[0])));
}

void clock_field(sqlite3_context* context, int, sqlite3_value** arguments) {
  result_name(context, field_name(sqlite3_value_int64(arguments[0]), sqlite3_value_int64(arguments[1])));
}

// A blob of 16 or 32 bytes reads back as the id or pair it packs; anything else is returned as it is.
void clock_id(sqlite3_context* context, int, sqlite3_value** arguments) {
  sqlite3_value* stored = arguments[0];
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(stored));
  if (sqlite3_value_type(stored) != SQLITE_BLOB || (size != kIdBytes && size != 2 * kIdBytes)) {
    return sqlite3_result_value(context, stored);
  }
  const std::string_view bytes(static_cast<const char*>(sqlite3_value_blob(stored)), size);
  std::string text;
  unpack_one(bytes.substr(0, kIdBytes), text);
  if (bytes.size() == 2 * kIdBytes) {
    text += ':';
    unpack_one(bytes.substr(kIdBytes), text);
  }
  sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

struct Function {
  const char* name;
  int arguments;
  void (*call)(sqlite3_context*, int, sqlite3_value**);
};

constexpr std::array<Function, 3> kFunctions{{
    {"clock_entity", 1, clock_entity},
    {"clock_field", 2, clock_field},
    {"clock_id", 1, clock_id},
}};

}  // namespace

std::int64_t entity_code(const columns::Entity& entity) {
  return static_cast<std::int64_t>(&entity - all_entities().data());
}

std::int64_t link_code(const columns::Link& link) {
  return static_cast<std::int64_t>(all_entities().size()) + static_cast<std::int64_t>(&link - columns::links().data());
}

std::int64_t field_code(const columns::Entity& entity, const columns::Column& column) {
  return static_cast<std::int64_t>(&column - entity.columns.data());
}

const columns::Column* column_of(const columns::Entity& entity, std::int64_t code) {
  if (code < 0 || static_cast<std::size_t>(code) >= entity.columns.size()) return nullptr;
  return &entity.columns[static_cast<std::size_t>(code)];
}

StoredId::StoredId(std::string_view id) : text_(id) {
  size_ = pack(id, packed_);
  blob_ = size_ != 0;
}

bool is_packed_id(std::string_view id) {
  char packed[2 * kIdBytes];
  return pack(id, packed) != 0;
}

std::expected<void, StoreError> add_clock_key_functions(sqlite3* db) {
  for (const Function& function : kFunctions) {
    if (sqlite3_create_function_v2(db, function.name, function.arguments,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, function.call,
                                   nullptr, nullptr, nullptr) != SQLITE_OK) {
      return std::unexpected(sqlite_error(db));
    }
  }
  return {};
}

}  // namespace elvarin::store
