// Temporary files that an abrupt end must not leave behind: while one is registered, SIGTERM, SIGINT or
// SIGHUP removes it before the process ends as the signal would have ended it, and so does
// end_process_now.
#pragma once

#include <string>

namespace elvarin::platform {

// Installs the handlers, once per process; until then registrations are kept but nothing handles the
// signals.
void remove_temporaries_on_termination();

// Registers the file `name` inside the open folder `folder` for as long as this object lives. The
// folder's descriptor must stay open as long. Registrations beyond a few at once are not kept: the
// file is then only removed by the next start's sweep.
// Ends this process with `status` at once, as after a kill: no destructor runs and no thread is waited
// for; the registered temporaries are removed first, so a write cut short leaves its target as it was
// and nothing beside it.
[[noreturn]] void end_process_now(int status);

class RemovedOnTermination {
 public:
  RemovedOnTermination(int folder, const std::string& name);
  ~RemovedOnTermination();
  RemovedOnTermination(const RemovedOnTermination&) = delete;
  RemovedOnTermination& operator=(const RemovedOnTermination&) = delete;

 private:
  int slot_ = -1;
};

}  // namespace elvarin::platform
