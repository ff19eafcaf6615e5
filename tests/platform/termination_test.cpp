#include "platform/termination.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>

#include "tests/support/files.hpp"

namespace elvarin::platform {
namespace {

namespace fs = std::filesystem;
using elvarin::testing::names_in;
using elvarin::testing::TempDir;
using elvarin::testing::write_text;

// A child registers two files, lets go of one, and is ended by the signal: the registered one is gone,
// the other stays, and the child still ends as the signal ends a process.
TEST(RemovedOnTermination, ATerminationSignalRemovesTheRegisteredFilesAndStillEndsTheProcess) {
  for (int signal_number : std::array{SIGTERM, SIGINT, SIGHUP}) {
    const TempDir dir;
    write_text(dir.path() / ".a.tmp", "partial copy");
    write_text(dir.path() / ".b.tmp", "written out");
    const pid_t child = ::fork();
    if (child == 0) {
      remove_temporaries_on_termination();
      const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
      const RemovedOnTermination kept(folder, ".a.tmp");
      { const RemovedOnTermination released(folder, ".b.tmp"); }
      ::raise(signal_number);
      ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << signal_number;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{".b.tmp"}) << signal_number;
  }
}

// Ending at once (the input closed while the library was still opening) removes what a write in
// progress had registered, and ends with the status given.
TEST(RemovedOnTermination, EndingTheProcessAtOnceRemovesTheRegisteredFiles) {
  const TempDir dir;
  write_text(dir.path() / ".record.tmp", "half a record");
  const pid_t child = ::fork();
  if (child == 0) {
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    const RemovedOnTermination in_progress(folder, ".record.tmp");
    end_process_now(3);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
}  // namespace elvarin::platform
