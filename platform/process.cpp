#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/unique_fd.hpp"

extern char** environ;

namespace elvarin::platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

std::error_code set_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) return last_error();
  return {};
}

// Close-on-exec, so that the child keeps only the ends it is given as its standard streams (the
// dup2 of the spawn actions clears the flag on those). macOS has no pipe2, hence the two steps.
std::expected<Pipe, std::error_code> make_pipe() {
  int fds[2];
  if (::pipe(fds) != 0) return std::unexpected(last_error());
  Pipe ends{UniqueFd(fds[0]), UniqueFd(fds[1])};
  if (auto error = set_close_on_exec(fds[0])) return std::unexpected(error);
  if (auto error = set_close_on_exec(fds[1])) return std::unexpected(error);
  return ends;
}

class SpawnActions {
 public:
  SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Reads both pipes until each reaches its end; reading them together keeps a child that fills one
// pipe from blocking while the other is drained.
std::error_code drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&out, &err};
  char buffer[8192];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        fds[i].fd = -1;  // poll ignores negative descriptors
        continue;
      }
      sinks[i]->append(buffer, static_cast<std::size_t>(count));
    }
  }
  return {};
}

std::expected<int, std::error_code> wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  return status;
}

}  // namespace

std::expected<ChildOutput, std::error_code> run_captured(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto out_pipe = make_pipe();
  if (!out_pipe) return std::unexpected(out_pipe.error());
  auto err_pipe = make_pipe();
  if (!err_pipe) return std::unexpected(err_pipe.error());

  SpawnActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), out_pipe->write_end.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(actions.get(), err_pipe->write_end.get(), STDERR_FILENO);

  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, arguments[0], actions.get(), nullptr, arguments.data(), environ);
  if (spawned != 0) return std::unexpected(std::error_code(spawned, std::system_category()));
  // Only the child may keep the write ends open, or the reads below would never see the end.
  out_pipe->write_end.reset();
  err_pipe->write_end.reset();

  ChildOutput output;
  const std::error_code read_error = drain(out_pipe->read_end.get(), err_pipe->read_end.get(), output.out, output.err);
  const auto status = wait_for(pid);
  if (!status) return std::unexpected(status.error());
  if (read_error) return std::unexpected(read_error);
  if (WIFEXITED(*status)) output.exit_code = WEXITSTATUS(*status);
  return output;
}

long peak_resident_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
#if defined(__APPLE__)
  return usage.ru_maxrss / 1024;
#else
  return usage.ru_maxrss;
#endif
}


bool process_exists(long pid) {
  if (pid <= 0) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace elvarin::platform
