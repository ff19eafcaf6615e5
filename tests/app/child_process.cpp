#include "tests/app/child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "tests/support/library_writer.hpp"

extern char** environ;

namespace elvarin::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> child_environment(const Launch& launch, const fs::path& default_home) {
  std::map<std::string, std::optional<std::string>> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  variables["ELVARIN_LIBRARY"] = std::nullopt;
  variables["HOME"] = default_home.string();
  for (const auto& [name, value] : launch.env) variables[name] = value;

  std::vector<std::string> result;
  for (const auto& [name, value] : variables) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Finished run_elvarin_mcp(const Launch& launch) { return run_program(ELVARIN_MCP_BINARY, launch); }

Finished run_program(const fs::path& program, const Launch& launch) {
  const TempDir scratch;
  const fs::path home = scratch.path() / "home";
  fs::create_directory(home);
  const fs::path input = launch.stdin_from.value_or(scratch.path() / "stdin");
  if (!launch.stdin_from) std::ofstream(input, std::ios::binary) << launch.input;
  const fs::path out = launch.stdout_to.value_or(scratch.path() / "stdout");
  const fs::path err = scratch.path() / "stderr";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  std::vector<std::string> args = {program.string()};
  args.insert(args.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> environment = child_environment(launch, home);
  auto argv = pointers_to(args);
  auto envp = pointers_to(environment);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(spawned));

  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
  }
  Finished finished;
  finished.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  if (!launch.stdout_to) finished.out = read_text(out);
  finished.err = read_text(err);
  return finished;
}

}  // namespace elvarin::testing
