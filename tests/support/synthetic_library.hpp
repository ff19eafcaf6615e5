// Large libraries as years of use on several devices leave them, for benchmarks: a seeded story of
// areas, labels, projects, tasks, steps, links, updates and deletes, with concurrent edits across
// devices, written as journal segments with device records and seals, and an optional app snapshot.
// The same options always write the same bytes. Never installed.
#pragma once

#include <cstdint>
#include <filesystem>

namespace elvarin::testing {

struct SyntheticOptions {
  std::uint64_t ops = 10'000;  // operations over all devices, the snapshot's not counted again
  std::uint32_t devices = 2;
  std::uint64_t seed = 1;
  // A snapshot of the first half of the story, as the app writes one; its operations stay in the
  // journals too, and the snapshot's covers tell readers to skip them there.
  bool snapshot = false;
  // 0: a segment is sealed before an append once it holds the engine's segment limit, as the app
  // does. K > 0: each device's journal is cut into K sealed segments of equal size and a current one
  // (a device that restarted K times); a device with fewer lines than K + 1 gets fewer segments.
  std::uint32_t segments_per_device = 0;
};

struct SyntheticSummary {
  std::uint64_t ops = 0;
  std::uint64_t journal_bytes = 0;
  std::uint64_t segments = 0;
  std::uint64_t sealed_segments = 0;
  std::uint64_t items_created = 0;   // tasks, projects and sections
  std::uint64_t live_items = 0;      // of those, the ones not deleted at the end
  std::uint64_t deletes = 0;
  std::uint64_t concurrent_edits = 0;  // pairs of updates of one field made on two devices at once
  std::uint64_t end_ms = 0;  // the user's time at the last action: "today" for the library's views
};

// Writes the library, its device records and an access file that allows editing into `root`, which
// must be empty or absent (segments are appended to). Throws std::runtime_error when a file cannot
// be written and std::invalid_argument for 0 devices or more than 99.
SyntheticSummary write_synthetic_library(const std::filesystem::path& root, const SyntheticOptions& options);

}  // namespace elvarin::testing
