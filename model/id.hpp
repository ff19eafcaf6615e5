// Identifiers of records: one distinct type per kind of record over one 128-bit UUID (version 7 when we
// make them).
// The text form, 36 lower-case hyphenated characters, is what journals, the projection and agents use.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

namespace elvarin::model {

struct IdParseError {
  std::string message() const { return "invalid identifier"; }
};

class Uuid {
 public:
  // Strictly increasing within the process, even within one millisecond and across threads.
  static Uuid new_v7();
  // Accepts 32 hex digits, the 36-character hyphenated form, that form in braces, or behind "urn:uuid:"
  // (prefix in any case); hex digits in either case.
  static std::expected<Uuid, IdParseError> parse(std::string_view text);

  std::string text() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  // Byte by byte, so v7 identifiers order by time. Written out: libc++ 16 has no <=> for std::array.
  friend std::strong_ordering operator<=>(const Uuid& a, const Uuid& b) {
    return std::memcmp(a.bytes_.data(), b.bytes_.data(), a.bytes_.size()) <=> 0;
  }
  friend bool operator==(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

// One identifier type per kind of record, so that an item id cannot stand where a label id is expected.
template <class Tag>
class Id {
 public:
  static Id new_v7() { return Id(Uuid::new_v7()); }
  static std::expected<Id, IdParseError> parse(std::string_view text) {
    auto uuid = Uuid::parse(text);
    if (!uuid) return std::unexpected(uuid.error());
    return Id(*uuid);
  }

  std::string text() const { return uuid_.text(); }
  const Uuid& uuid() const { return uuid_; }

  friend auto operator<=>(const Id&, const Id&) = default;

 private:
  explicit Id(Uuid uuid) : uuid_(uuid) {}
  Uuid uuid_;
};

using ItemId = Id<struct ItemTag>;
using StepId = Id<struct StepTag>;
using LabelId = Id<struct LabelTag>;
using DomainId = Id<struct DomainTag>;
using PersonId = Id<struct PersonTag>;

}  // namespace elvarin::model
