#include "platform/termination.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace elvarin::platform {
namespace {

constexpr std::size_t kSlots = 8;
constexpr std::size_t kNameBytes = 256;  // a file name, not a path: the system's own limit is 255
constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// The handler reads a slot only once `ready` says that its folder and name are written, and nothing
// in it allocates, locks or calls anything but unlinkat, signal and raise (all async-signal-safe).
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<bool> ready{false};
  int folder = -1;
  char name[kNameBytes] = {};
};
std::array<Slot, kSlots> slots;
static_assert(std::atomic<bool>::is_always_lock_free);

void remove_registered() {
  for (Slot& slot : slots) {
    if (slot.ready.load(std::memory_order_acquire)) ::unlinkat(slot.folder, slot.name, 0);
  }
}

extern "C" void remove_and_end(int signal_number) {
  remove_registered();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

void remove_temporaries_on_termination() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_handler = remove_and_end;
    ::sigemptyset(&action.sa_mask);
    for (int signal_number : kSignals) ::sigaddset(&action.sa_mask, signal_number);
    for (int signal_number : kSignals) {
      struct sigaction previous {};
      // A signal that the process was told to ignore (nohup) stays ignored.
      if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
      ::sigaction(signal_number, &action, nullptr);
    }
  });
}

void end_process_now(int status) {
  remove_registered();
  std::_Exit(status);
}

RemovedOnTermination::RemovedOnTermination(int folder, const std::string& name) {
  if (name.size() >= kNameBytes) return;
  for (std::size_t i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (!slots[i].taken.compare_exchange_strong(expected, true, std::memory_order_acquire)) continue;
    slots[i].folder = folder;
    std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
    slots[i].ready.store(true, std::memory_order_release);
    slot_ = static_cast<int>(i);
    return;
  }
}

RemovedOnTermination::~RemovedOnTermination() {
  if (slot_ < 0) return;
  Slot& slot = slots[static_cast<std::size_t>(slot_)];
  slot.ready.store(false, std::memory_order_release);
  slot.taken.store(false, std::memory_order_release);
}

}  // namespace elvarin::platform
