// What a catch-up (or an opening) found: counters, files not downloaded yet, and damaged files that
// were skipped. Plain values, so that a report can be kept and compared with a later one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "model/expected_layout.hpp"

namespace elvarin::engine {

// One library file that a catch-up could not use and skipped; everything else was still read.
struct Problem {
  enum class Kind : std::uint8_t {
    Unreadable,          // the system refused to list or read it (`detail` says why: rights, a link that loops)
    NotAFolder,          // a file directly in log/ where a device's journal folder belongs (README, "Icon\r")
    NotAFile,            // a folder named like a segment or a snapshot
    OutsideLibrary,      // a symbolic link that leads out of the library folder
    SealMismatch,        // a sealed segment whose bytes differ from the digest of its device's record
    UnreadableLine,      // a complete journal line that is not one operation, at `offset`; the rest is read
    UnreadableSnapshot,  // a snapshot whose content is not a snapshot (`detail` says why)
    OwnSegmentCut,       // our current segment lost lines we had written; they went to a fresh segment
  };
  Kind kind = Kind::Unreadable;
  std::string file;         // relative to the library folder, "/" as separator
  std::uint64_t offset = 0;  // UnreadableLine: the line's first byte in the file; OwnSegmentCut: the file's
                             // readable end; else 0
  std::string detail;       // the reader's or the system's description, in English; may be empty
  friend bool operator==(const Problem&, const Problem&) = default;
};

// One French line for the terminal: the file (control characters quoted), what is wrong, what to do.
std::string problem_text(const Problem& problem);

// The operations read, and what the projection made of them.
struct OpCounts {
  std::uint64_t ops = 0;
  std::uint64_t applied = 0;
  std::uint64_t stale = 0;
  std::uint64_t invalid = 0;
  std::uint64_t unrecognized = 0;

  OpCounts& operator+=(const OpCounts& other) {
    ops += other.ops;
    applied += other.applied;
    stale += other.stale;
    invalid += other.invalid;
    unrecognized += other.unrecognized;
    return *this;
  }
  // Every counter in a fixed order, for code that stores them one after the other.
  auto members() { return std::tie(ops, applied, stale, invalid, unrecognized); }
  auto members() const { return std::tie(ops, applied, stale, invalid, unrecognized); }
  friend bool operator==(const OpCounts&, const OpCounts&) = default;
};

struct SyncReport {
  std::vector<Problem> problems;  // in the order met
  std::vector<std::string> pending;   // files not fully downloaded yet; sorted, no duplicates
  std::optional<std::string> snapshot;  // snapshots/<name> of the first one absorbed
  bool cloned = false;  // before the counters, so that a report ends without padding
  OpCounts counts;
};
static_assert(model::fits_in_expected<SyncReport>, "tail padding: see model/expected_layout.hpp");

}  // namespace elvarin::engine
