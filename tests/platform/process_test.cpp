#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace elvarin::platform {
namespace {

TEST(RunCaptured, KeepsBothStreamsApartAndTheExitCode) {
  auto output = run_captured({"sh", "-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(output.has_value()) << output.error().message();
  EXPECT_EQ(output->out, "out");
  EXPECT_EQ(output->err, "err");
  EXPECT_EQ(output->exit_code, 3);
}

// More than a pipe buffer on each stream: reading one after the other would block the child.
TEST(RunCaptured, DrainsLargeOutputOnBothStreams) {
  auto output = run_captured({"sh", "-c", "head -c 200000 /dev/zero; head -c 200000 /dev/zero >&2"});
  ASSERT_TRUE(output.has_value()) << output.error().message();
  EXPECT_EQ(output->out.size(), 200000u);
  EXPECT_EQ(output->err.size(), 200000u);
  EXPECT_TRUE(output->succeeded());
}

// Descriptors 3 to 9 that a child of this process inherits whatever run_captured does (the test
// runner may hand some down), as the shell below lists them.
std::string inherited_descriptors() {
  std::string listed;
  for (int fd = 3; fd < 10; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) listed += std::to_string(fd) + "\n";
  }
  return listed;
}

// The pipes' other ends must not leak into the child: a child holding a write end open would keep
// the reads of a later run from ever seeing the end.
TEST(RunCaptured, ChildGetsNoPipeEndBeyondItsStandardStreams) {
  auto output = run_captured(
      {"sh", "-c", "fd=3; while [ $fd -lt 10 ]; do { true >&$fd; } 2>/dev/null && echo $fd; fd=$((fd+1)); done"});
  ASSERT_TRUE(output.has_value()) << output.error().message();
  EXPECT_EQ(output->out, inherited_descriptors());
}

TEST(RunCaptured, ProgramThatIsNotFoundIsAnError) {
  EXPECT_FALSE(run_captured({"elvarin-no-such-program"}).has_value());
}

TEST(ProcessExists, TellsAnEndedChildFromThisProcess) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(process_exists(child));
  EXPECT_TRUE(process_exists(::getpid()));
  EXPECT_TRUE(process_exists(1)) << "another user's process counts";
}

}  // namespace
}  // namespace elvarin::platform
