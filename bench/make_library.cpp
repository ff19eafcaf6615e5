// Writes a synthetic library for the benchmarks: N operations across D devices, seeded, so that a run
// on another day or machine replays the very same bytes.
//
//   make_library --ops N --devices D --seed S [--snapshot] [--segments-per-device K] <folder>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>

#include "model/day.hpp"
#include "tests/support/synthetic_library.hpp"

namespace {

bool is_empty_or_absent(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) return !error;
  return std::filesystem::is_directory(folder, error) && std::filesystem::is_empty(folder, error);
}

std::string end_day(std::uint64_t end_ms) {
  auto day = elvarin::model::Day::from_epoch_ms(static_cast<std::int64_t>(end_ms));
  return day ? day->text() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  elvarin::testing::SyntheticOptions options;
  std::string folder;
  CLI::App app{"Writes a synthetic library for the benchmarks"};
  app.add_option("--ops", options.ops, "Operations over all devices")->capture_default_str();
  app.add_option("--devices", options.devices, "Devices that wrote them")->capture_default_str();
  app.add_option("--seed", options.seed, "Seed of the story")->capture_default_str();
  app.add_flag("--snapshot", options.snapshot, "Add an app snapshot of the first half");
  app.add_option("--segments-per-device", options.segments_per_device,
                 "Cut each journal into K sealed segments and a current one (0: seal at the segment limit)")
      ->capture_default_str();
  app.add_option("folder", folder, "Empty or absent folder")->required();
  CLI11_PARSE(app, argc, argv);

  // Segments are appended to, so a second run over the same folder would mix two stories.
  if (!is_empty_or_absent(folder)) {
    std::fprintf(stderr, "make_library: %s is not an empty folder; remove it first\n", folder.c_str());
    return 1;
  }
  try {
    const auto summary = elvarin::testing::write_synthetic_library(folder, options);
    // One JSON line, for bench/run to keep with its figures.
    std::printf("{\"ops\":%llu,\"journal_bytes\":%llu,\"segments\":%llu,\"sealed_segments\":%llu,"
                "\"items_created\":%llu,\"live_items\":%llu,\"deletes\":%llu,\"concurrent_edits\":%llu,\"end_day\":\"%s\"}\n",
                static_cast<unsigned long long>(summary.ops), static_cast<unsigned long long>(summary.journal_bytes),
                static_cast<unsigned long long>(summary.segments),
                static_cast<unsigned long long>(summary.sealed_segments),
                static_cast<unsigned long long>(summary.items_created),
                static_cast<unsigned long long>(summary.live_items),
                static_cast<unsigned long long>(summary.deletes),
                static_cast<unsigned long long>(summary.concurrent_edits), end_day(summary.end_ms).c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_library: %s\n", error.what());
    return 1;
  }
  return 0;
}
