/*
 * Checks identifier parsing, the canonical text form and the creation of version 7 UUIDs. Typed
 * ids and the plain Uuid are parsed from several spellings and shown in a single one. New ids must
 * sort in the order they were made, both as bytes and as text, within one thread, and must stay
 * unique when several threads create them at once.
 */
#include "model/id.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace elvarin::model {
namespace {

// This rules out implicit conversion only; the next assertion also rules out an explicit one.
static_assert(!std::is_convertible_v<ItemId, LabelId>, "id types of different records must not mix");
static_assert(!std::is_constructible_v<DomainId, PersonId>, "id types of different records must not mix");

constexpr std::string_view kCanonical = "0190a6e2-7c4d-7b3e-8f21-0123456789ab";

TEST(UuidParse, AcceptsEveryShapeAndDisplaysCanonically) {
  // Letter case is ignored in the digits and in the "urn:uuid:" prefix, and the output is always
  // lowercase with hyphens.
  for (std::string_view text : {
           "0190a6e2-7c4d-7b3e-8f21-0123456789ab",
           "0190A6E2-7C4D-7B3E-8F21-0123456789AB",
           "0190a6e27c4d7b3e8f210123456789ab",
           "{0190a6e2-7c4d-7b3e-8f21-0123456789ab}",
           "urn:uuid:0190a6e2-7c4d-7b3e-8f21-0123456789ab",
           "URN:Uuid:0190A6E2-7c4d-7b3e-8f21-0123456789ab",
       }) {
    auto id = ItemId::parse(text);
    ASSERT_TRUE(id) << text;
    EXPECT_EQ(id->text(), kCanonical) << text;
  }
}

TEST(UuidParse, RejectsMalformedText) {
  // The shapes do not combine freely: 32 digits without hyphens are accepted bare but not after
  // "urn:uuid:". Surrounding spaces are not trimmed.
  for (std::string_view text : {
           "",
           "0190a6e2-7c4d-7b3e-8f21-0123456789a",    // 35 characters
           "0190a6e2-7c4d-7b3e-8f21-0123456789abc",  // 37 characters
           "0190a6e-27c4d-7b3e-8f21-0123456789ab",   // hyphen misplaced
           "0190a6e2+7c4d-7b3e-8f21-0123456789ab",   // wrong separator
           "0190a6e2-7c4d-7b3e-8f21-0123456789ag",   // not hex
           "0190a6e27c4d7b3e8f210123456789a-",       // hyphen among 32 digits
           "{0190a6e2-7c4d-7b3e-8f21-0123456789ab",  // brace not closed
           "(0190a6e2-7c4d-7b3e-8f21-0123456789ab)",
           "urn:uuid:0190a6e27c4d7b3e8f210123456789ab",
           "urn:uid:0190a6e2-7c4d-7b3e-8f21-0123456789ab",
           " 0190a6e2-7c4d-7b3e-8f21-0123456789ab",
       }) {
    auto id = Uuid::parse(text);
    ASSERT_FALSE(id) << text;
    EXPECT_EQ(id.error().message(), "invalid identifier");
  }
}

TEST(UuidNewV7, CarriesVersionVariantAndCurrentTime) {
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  auto bytes = Uuid::new_v7().bytes();
  std::int64_t stamp = 0;
  // The first 48 bits hold the Unix time in milliseconds, most significant byte first, so shifting
  // in six bytes rebuilds it.
  for (int i = 0; i < 6; ++i) stamp = (stamp << 8) | bytes[i];
  // The version is the high half of byte 6 and the variant the top two bits of byte 8; the bits
  // below them are free to vary and are not checked.
  EXPECT_EQ(bytes[6] >> 4, 7);
  EXPECT_EQ(bytes[8] >> 6, 0b10);
  EXPECT_GE(stamp, before);
  // A minute of slack keeps a slow machine from failing the test.
  EXPECT_LT(stamp, before + 60'000);
  EXPECT_EQ(Uuid::parse(Uuid::new_v7().text())->text().size(), 36u);
}

TEST(UuidNewV7, StrictlyIncreasingInCreationOrder) {
  // Thousands of ids fall within a few milliseconds, so the counter decides most comparisons.
  auto previous = Uuid::new_v7();
  for (int i = 0; i < 10000; ++i) {
    auto next = Uuid::new_v7();
    ASSERT_LT(previous, next);
    // Text order has to agree with byte order, so ids stored as strings sort by creation too.
    ASSERT_LT(previous.text(), next.text());
    previous = next;
  }
}

TEST(UuidNewV7, IncreasingPerThreadAndUniqueAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  // Sized before the threads start, so each thread appends only to its own inner vector and no
  // lock is needed.
  std::vector<std::vector<Uuid>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kPerThread; ++i) made[t].push_back(Uuid::new_v7());
    });
  }
  for (auto& thread : threads) thread.join();

  std::vector<Uuid> all;
  for (const auto& ids : made) {
    // Order is promised only within a thread; ids of different threads may interleave.
    for (std::size_t i = 1; i < ids.size(); ++i) ASSERT_LT(ids[i - 1], ids[i]);
    all.insert(all.end(), ids.begin(), ids.end());
  }
  // Sorting brings equal ids next to each other, so comparing neighbours is enough to find a
  // duplicate.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

}  // namespace
}  // namespace elvarin::model
