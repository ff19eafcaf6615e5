#include "app/serve.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/projection_cache_file.hpp"
#include "app/report_lines.hpp"
#include "app/stdio_lines.hpp"
#include "app/terminal.hpp"
#include "backends/local_folder.hpp"
#include "engine/engine.hpp"
#include "mcp/access.hpp"
#include "mcp/protocol.hpp"
#include "mcp/writer_slots.hpp"
#include "model/text.hpp"
#include "platform/descriptors.hpp"
#include "platform/memory.hpp"
#include "platform/termination.hpp"
#include "store/store.hpp"

namespace elvarin::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoFreeSlot = "aucun emplacement d'écriture libre : ouverture en lecture seule";
constexpr std::string_view kPendingPrefix = "en attente de téléchargement : ";
constexpr std::string_view kWaitingForClient =
    "en attente d'un client MCP sur l'entrée standard (une requête JSON-RPC par ligne) ; Ctrl-D pour quitter";

// The other start replays the whole library and writes the cache; this one then starts from it.
std::string waiting_for_replay() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(engine::kReplayWait).count();
  return "un autre serveur relit toute la bibliothèque : attente de sa copie de la projection (au plus " +
         std::to_string(seconds) + " s)";
}

engine::EngineOptions options_for(const fs::path& library) {
  return {.cache = projection_cache_for(library),
          .replay_turn = engine::ReplayTurn{.wait = engine::kReplayWait, .on_wait = [] { tell(waiting_for_replay()); }}};
}

struct OpenedLibrary {
  engine::Engine::Opened opened;
  std::optional<mcp::WriterSlot> writer;
};

std::expected<OpenedLibrary, std::string> open_reading(const fs::path& library) {
  auto store = store::Store::open_in_memory();
  if (!store) return std::unexpected(store.error().message());
  auto opened = engine::Engine::open_read_only(std::move(*store), std::make_unique<backends::LocalFolder>(library),
                                               options_for(library));
  if (!opened) return std::unexpected(opened.error().message());
  return OpenedLibrary{std::move(*opened), std::nullopt};
}

// Opens for writing under the writer slot's device name when one was taken, read-only otherwise. A
// writer that cannot write to the folder (a full disk, a read-only file system, a journal folder
// linked out of the library) still lets the library be read: the slot is given back and the server
// says why it only reads.
std::expected<OpenedLibrary, std::string> open_library(const fs::path& library,
                                                       std::optional<mcp::WriterSlot> writer) {
  if (!writer) return open_reading(library);

  auto store = store::Store::open_in_memory();
  if (!store) return std::unexpected(store.error().message());
  auto opened = engine::Engine::open_as_writer(std::move(*store), std::make_unique<backends::LocalFolder>(library),
                                               writer->device(), options_for(library));
  if (opened) return OpenedLibrary{std::move(*opened), std::move(writer)};
  if (!opened.error().is<sync::StorageError>()) return std::unexpected(opened.error().message());
  writer.reset();
  tell("écriture impossible (" + model::printable_name(opened.error().message()) +
       ") : ouverture en lecture seule ; libérez de la place ou rendez le dossier inscriptible, puis relancez");
  return open_reading(library);
}

// The access check as the server calls it, telling the terminal once when the library folder has
// gone (moved or renamed while serving) and again each time it goes after coming back.
mcp::AccessCheck watched_access(const fs::path& library) {
  return [library, missing = false]() mutable {
    auto access = mcp::check_library_access(library);
    const bool now_missing = !access && access.error().reason == mcp::McpDenied::Reason::LibraryMissing;
    if (now_missing && !missing) tell(access.error().french_text());
    missing = now_missing;
    return access;
  };
}

// Tells the terminal what a catch-up while serving found and was not told yet: a line that arrived
// broken, our segment put back shorter by a sync service, a file damaged since. A problem that recurs
// at every catch-up (a damaged entry stays damaged) is told once.
mcp::CatchUpObserver problems_told_once(std::vector<engine::Problem> told) {
  return [told = std::move(told)](const engine::SyncReport& report) mutable {
    std::vector<engine::Problem> fresh;
    for (const auto& problem : report.problems) {
      if (std::ranges::find(told, problem) == told.end()) fresh.push_back(problem);
    }
    for (const auto& line : problem_lines(fresh)) tell(line);
    told.insert(told.end(), fresh.begin(), fresh.end());
  };
}

void report_opening(const engine::SyncReport& report, const std::optional<mcp::WriterSlot>& writer) {
  std::string line = std::to_string(report.counts.ops) + " opération(s) lue(s), ";
  line += writer ? "lecture et écriture (appareil « " + writer->device() + " »)" : "lecture seule";
  tell(line);
  for (const auto& problem : problem_lines(report.problems)) tell(problem);
  for (const auto& pending : pending_names(report.pending)) tell(std::string(kPendingPrefix) + pending);
}

// What the opening's thread and the end of input share. The cache write starts once the library is
// open, unless the input ended first: then the process ends at once, and a probe that asked nothing
// of the library does not wait for its replay.
class OpeningEnd {
 public:
  // On the opening's thread, once the library is open.
  void opened(engine::Engine& engine) {
    const std::scoped_lock lock(mutex_);
    over_ = true;
    if (!input_ended_) cache_write_.emplace(engine);
  }
  void failed() {
    const std::scoped_lock lock(mutex_);
    over_ = true;
    failed_ = true;
  }
  // At the end of input, with how serving ended: returns only when the opening is over.
  void input_ended(const std::expected<void, std::string>& served) {
    const std::scoped_lock lock(mutex_);
    input_ended_ = true;
    if (over_) return;
    if (!served) tell(served.error());
    platform::end_process_now(served ? kSuccessStatus : kFailureStatus);
  }
  bool opening_failed() {
    const std::scoped_lock lock(mutex_);
    return failed_;
  }

 private:
  std::mutex mutex_;
  bool over_ = false;
  bool failed_ = false;
  bool input_ended_ = false;
  std::optional<BackgroundCacheWrite> cache_write_;
};

// The opening as the server's library thread runs it: the report lines (or the failure) are told as
// soon as they are known.
mcp::OpeningOutcome open_and_report(const fs::path& library, std::optional<mcp::WriterSlot> writer,
                                    OpeningEnd& end) {
  auto opened = open_library(library, std::move(writer));
  if (!opened) {
    tell(opened.error());
    end.failed();
    return std::unexpected(opened.error());
  }
  report_opening(opened->opened.report, opened->writer);
  if (auto line = shared_projection_line(opened->opened.engine)) tell(*line);
  end.opened(opened->opened.engine);
  // The replay's working memory is free by now, but the allocator would keep it for the server's life.
  platform::give_back_free_memory();
  return mcp::OpenedLibrary{.writer = std::move(opened->writer),
                            .engine = std::move(opened->opened.engine),
                            .observe_catch_up = problems_told_once(opened->opened.report.problems)};
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// One request at a time: each response is written whole, with its newline, before the next line is
// read, so a client waiting for an answer never waits on a buffer.
std::expected<void, std::string> answer_lines(mcp::Server& server, int input, int output) {
  LineReader lines(input);
  while (true) {
    auto line = lines.next();
    if (!line) return std::unexpected(line.error());
    if (!*line) return {};
    if (is_blank(**line)) continue;
    auto response = server.handle_line(**line);
    if (!response) continue;
    response->push_back('\n');
    if (auto written = platform::write_all(output, *response); !written) {
      return std::unexpected(written.error().message());
    }
  }
}

}  // namespace

std::expected<void, std::string> serve(const fs::path& library) {
  const auto access = mcp::check_library_access(library);
  if (!access) return std::unexpected(std::string(access.error().french_text()));
  std::optional<mcp::WriterSlot> writer;
  if (access->write) {
    writer = mcp::take_writer_slot(library);
    if (!writer) tell(kNoFreeSlot);
  }
  // Started by hand, the server would otherwise wait in silence for a client that is not coming.
  if (platform::is_terminal(platform::kStandardInput)) tell(kWaitingForClient);
  // A client that closes its end must end the loop with the write's error, not kill the process.
  platform::ignore_broken_pipe_signal();

  OpeningEnd end;
  const bool expects_writer = writer.has_value();
  mcp::Server server(mcp::LibraryOpening(
                         [&library, &end, writer = std::move(writer)]() mutable {
                           return open_and_report(library, std::move(writer), end);
                         },
                         expects_writer),
                     watched_access(library));
  auto served = answer_lines(server, platform::kStandardInput, platform::kStandardOutput);
  end.input_ended(served);
  // The opening's failure was told when it happened.
  if (served && end.opening_failed()) return std::unexpected(std::string());
  return served;
}

}  // namespace elvarin::app
