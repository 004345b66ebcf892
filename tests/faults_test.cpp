// End-to-end tests of what every filter does when reading or writing fails.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "run.h"

namespace {

struct Filter {
  std::string name;
  std::vector<std::string> args;
};

const Filter kFilters[] = {
    {"takefield", {"0"}},
    {"flipfields", {"0", "1"}},
};

TEST(Faults, FailedReadIsReported) {
  for (const auto& f : kFilters) {
    SCOPED_TRACE(f.name);
    int dir = open("/", O_RDONLY | O_DIRECTORY);
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    int pid = testrun::spawn(testrun::program(f.name), f.args, dir, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    EXPECT_EQ(testrun::wait_status(pid), 255);
    std::string want =
        f.name + ": cannot read input: " + testrun::reason("Is a directory", "Invalid function.") + "\n";
    EXPECT_EQ(testrun::read_until(err[0], want, 5000), want);
    EXPECT_EQ(testrun::read_until(out[0], "never", 100), "");
    close(dir);
    close(out[0]);
    close(err[0]);
  }
}

TEST(Faults, FailedWriteStopsWithAMessage) {
  const struct {
    const char* why;
    const char* out;  // a path to open as standard output, or nullptr for a closed one
    std::string reason;
  } faults[] = {
      {"disk full", "/dev/full", testrun::reason("No space left on device", "Disk full.")},
      {"closed standard output", nullptr, testrun::reason("Bad file descriptor", "Invalid handle.")},
  };
  for (const auto& f : kFilters) {
    for (const auto& fault : faults) {
      SCOPED_TRACE(f.name + ", " + fault.why);
      int out = fault.out != nullptr ? open(fault.out, O_WRONLY) : -1;
      // More input than one output block, so the first write happens before the end.
      int in = testrun::memfd_with(testrun::repeat("a,b\n", 1 << 18));
      int err[2];
      ASSERT_EQ(pipe(err), 0);
      int pid = testrun::spawn(testrun::program(f.name), f.args, in, out, err[1]);
      close(err[1]);
      std::string want = f.name + ": cannot write output: " + fault.reason + "\n";
      EXPECT_EQ(testrun::read_until(err[0], want, 10000), want);
      EXPECT_EQ(testrun::wait_status(pid), 255);
      close(in);
      if (out >= 0) close(out);
      close(err[0]);
    }
  }
}

TEST(Faults, ReaderGoneEndsQuietly) {
  // With SIGPIPE at its default the signal ends the process; where it is ignored, the failed
  // write ends it with status 255 and, like the signal, says nothing. Windows has no SIGPIPE:
  // there the failed write always ends it so.
  for (const auto& f : kFilters) {
    for (bool ignored : {false, true}) {
      SCOPED_TRACE(f.name + (ignored ? ", SIGPIPE ignored" : ", SIGPIPE default"));
      std::vector<std::string> args = {"-c", ignored ? "trap '' PIPE; exec \"$@\"" : "exec \"$@\"",
                                       "sh"};
      for (const auto& word : testrun::command(testrun::program(f.name), f.args)) args.push_back(word);
      int out[2], err[2];
      ASSERT_EQ(pipe(out), 0);
      ASSERT_EQ(pipe(err), 0);
      close(out[0]);
      int in = testrun::memfd_with(testrun::repeat("a,b\n", 1 << 18));
      int pid = testrun::spawn("/bin/sh", args, in, out[1], err[1]);
      close(out[1]);
      close(err[1]);
      EXPECT_EQ(testrun::wait_status(pid), ignored || testrun::windows() ? 255 : 128 + SIGPIPE);
      EXPECT_EQ(testrun::read_until(err[0], "never", 2000), "");
      close(in);
      close(err[0]);
    }
  }
}

}  // namespace
