// The library a server serves, opened on a thread of its own: the replay of a large library takes
// seconds, and what needs no library (the handshake, discovery, the tool list, ping) is answered
// meanwhile. The first request that needs the library waits for the opening.
#pragma once

#include <expected>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "engine/engine.hpp"
#include "mcp/writer_slots.hpp"
#include "model/expected_layout.hpp"

namespace elvarin::mcp {

// Told what each catch-up before a tool call found: the server answers the agent either way, and the
// person watching its log learns of damaged files this way.
using CatchUpObserver = std::function<void(const engine::SyncReport&)>;

struct OpenedLibrary {
  // Released in reverse order: the engine goes before the writer slot's lock. The observer comes last
  // for the layout rule of std::expected (the engine leaves tail padding with libc++).
  std::optional<WriterSlot> writer;
  engine::Engine engine;
  CatchUpObserver observe_catch_up;
};

static_assert(model::fits_in_expected<OpenedLibrary>, "tail padding: see model/expected_layout.hpp");

// The library, or the English line that says why it could not be opened.
using OpeningOutcome = std::expected<OpenedLibrary, std::string>;

class LibraryOpening {
 public:
  // Runs `open` (called once, returning an OpeningOutcome) on a thread of its own. Until it is done, the
  // server counts on writing exactly when `expects_writer` (a writer slot was taken for it).
  template <class Open>
  LibraryOpening(Open open, bool expects_writer) : expects_writer_(expects_writer) {
    std::promise<OpeningOutcome> promise;
    pending_ = promise.get_future();
    thread_ = std::thread([open = std::move(open), promise = std::move(promise)]() mutable {
      promise.set_value(open());
    });
  }
  // A library opened already.
  explicit LibraryOpening(OpenedLibrary opened);
  // Waits for the thread.
  ~LibraryOpening();
  LibraryOpening(LibraryOpening&&) = default;
  LibraryOpening& operator=(LibraryOpening&&) = delete;

  // Waits for the opening to be done.
  OpeningOutcome& wait();
  // Whether the server writes: what was expected while the opening runs, then what it opened.
  bool writable();

 private:
  bool done();

  bool expects_writer_;
  std::future<OpeningOutcome> pending_;
  std::optional<OpeningOutcome> opened_;
  std::thread thread_;
};

}  // namespace elvarin::mcp
