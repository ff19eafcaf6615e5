// The disk's floor for a durable write: appending one journal-sized line to a file and flushing it to
// stable storage, as a commit does, many times over. Prints one JSON line with the median and p99.
//
//   fsync_floor <folder> [appends]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: fsync_floor <folder> [appends]\n");
    return 2;
  }
  const int appends = argc == 3 ? std::atoi(argv[2]) : 200;
  const std::filesystem::path file = std::filesystem::path(argv[1]) / "fsync-floor.jsonl";
  // About the size of one create_item line.
  const std::string line(300, 'x');
  std::vector<double> samples;
  for (int i = 0; i < appends; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (auto appended = elvarin::platform::append_to_file(file, line + "\n"); !appended) {
      std::fprintf(stderr, "fsync_floor: %s\n", appended.error().message().c_str());
      return 1;
    }
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::filesystem::remove(file);
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double p) { return samples[std::min(samples.size() - 1, static_cast<std::size_t>(p * samples.size()))]; };
  std::printf("{\"median_ms\":%.4f,\"p99_ms\":%.4f,\"n\":%zu}\n", at(0.5), at(0.99), samples.size());
  return 0;
}
