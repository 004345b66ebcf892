// Checks of the Windows build that only Windows can show, run under wine's cmd: the exit code
// a program leaves, all 32 bits of it. And a check of the launcher that wine starts them with.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "run.h"

namespace {

// Runs lines as a batch file with wine's cmd; returns what it wrote.
testrun::Result batch(const std::string& lines) {
  std::string dir = testrun::scratch_dir();
  testrun::write_file(dir + "/run.bat", "@echo off\r\n" + testrun::crlf(lines));
  return testrun::run(testrun::launcher(), {"cmd", "/c", testrun::windows_path(dir + "/run.bat")},
                      "", dir);
}

class Wine : public testing::Test {
 protected:
  void SetUp() override {
    if (!testrun::wine_starts_processes()) GTEST_SKIP() << "cmd cannot start the programs";
  }
};

TEST_F(Wine, StatusMinusOneLeavesAsAllBitsSet) {
  // cmd shows an exit code as a signed 32-bit number: -1 is 4294967295 (0xFFFFFFFF), where a
  // code of 255 would show as 255. Each program leaves so after its usage text, reading one
  // character from the NUL device, which ends at once.
  for (const std::string& name : testrun::programs()) {
    SCOPED_TRACE(name);
    auto r =
        batch(testrun::windows_path(testrun::program(name)) + " <NUL >NUL\necho %ERRORLEVEL%\n");
    EXPECT_EQ(r.out, "-1\r\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Wine, StatusZeroAfterAFullRun) {
  auto r = batch("echo a,b| " + testrun::windows_path(testrun::program("takefield")) +
                 " 1\necho %ERRORLEVEL%\n");
  EXPECT_EQ(r.out, "b\r\n0\r\n");
}

TEST_F(Wine, FailedOpenLeavesAllBitsSet) {
  auto r = batch(testrun::windows_path(testrun::program("joinlines")) +
                 " missing1 missing2 <NUL\n" + "echo %ERRORLEVEL%\n");
  EXPECT_EQ(r.out, "Open error for missing1\r\n-1\r\n");
}

// Every failure leaves the one status, -1, as the usage exit and a failed open do.
TEST_F(Wine, EveryFailureLeavesAllBitsSet) {
  struct Row {
    std::string why;
    std::string program;
    std::string args;
    std::string before;  // a line of the batch file before the run
  };
  const Row rows[] = {
      {"a name the first line lacks", "takefield", "--header nosuch", ""},
      {"a separator that cannot be one", "takefield", "--separator=ab 1", ""},
      {"an option the program does not take", "flipfields", "--unquote 0 1", ""},
      {"columns by name for file names", "joinlines", "--header a b", ""},
      {"a misspelt option", "takefield", "--qouted 1", ""},
      {"a kernel that cannot run", "takefield", "1", "set CSVFILTERS_KERNEL=no-such\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    auto got = batch(r.before + "echo a,b| " + testrun::windows_path(testrun::program(r.program)) +
                     " " + r.args + " 2>NUL\necho %ERRORLEVEL%\n");
    EXPECT_EQ(got.out, "-1\r\n");
  }
}

// A name the ANSI code page can show keeps its bytes in that code page (wine's default is
// Windows-1252); any other name is written in UTF-8 to a file or pipe.
TEST(WineNames, OpenErrorShowsANameInTheAnsiCodePageElseInUtf8) {
  const struct {
    const char* why;
    std::string name;
    std::string shown;
  } cases[] = {
      {"plain", "missing.csv", "missing.csv"},
      {"Latin-1 accents, in Windows-1252", "donn\u00e9es.csv",
       "donn\xe9"
       "es.csv"},
      {"Japanese, in UTF-8", "\u65e5\u672c.csv", "\u65e5\u672c.csv"},
      {"an emoji, in UTF-8", "\U0001F600.csv", "\U0001F600.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto r = testrun::run(testrun::program("joinlines"), {c.name, "other.csv"}, "",
                          testrun::scratch_dir());
    EXPECT_EQ(r.out, "Open error for " + c.shown + "\r\n");
    EXPECT_EQ(r.status, 255);
  }
}

// At a console a name appears in its own characters, whatever the code page.
TEST_F(Wine, OpenErrorAtAConsoleShowsTheNameItself) {
  testrun::Pty pty;
  const std::string name = "\u65e5\u672c_\u03b1.csv";
  int pid =
      testrun::spawn(testrun::program("joinlines"), {name, "other.csv"}, pty.slave, pty.slave, -1);
  const std::string want = "Open error for " + name + "\r\n";
  EXPECT_EQ(testrun::read_console(pty, want, 10000), want);
  // Enter counts once the read has begun: wine's console host takes an earlier one as Ctrl-J.
  EXPECT_TRUE(testrun::still_running(pid, 300)) << "it waits for Enter";
  ASSERT_EQ(write(pty.master, testrun::kEnter, 1), 1);
  EXPECT_EQ(testrun::wait_status(pid), 255);
}

// The usage wait reads in the console's line mode; the mode the program found is back when
// it ends. The helper takes line input off, runs takefield, and shows the mode before and
// after.
TEST_F(Wine, ConsoleModeIsRestored) {
  testrun::Pty pty;
  int pid =
      testrun::spawn(testrun::launcher(),
                     {CSV_CONSOLE_MODE_EXE, testrun::windows_path(testrun::program("takefield"))},
                     pty.slave, pty.slave, -1);
  EXPECT_NE(testrun::read_console(pty, "Hit enter key.\r\n", 10000), "");
  EXPECT_TRUE(testrun::still_running(pid, 300)) << "it waits for Enter";
  ASSERT_EQ(write(pty.master, testrun::kEnter, 1), 1);
  const std::regex modes("mode (\\d+) (\\d+)\r\n");
  std::string shown;
  std::smatch m;
  for (int lines = 0; lines < 5 && !std::regex_search(shown, m, modes); lines++)
    shown += testrun::read_console(pty, "\r\n", 10000);
  EXPECT_EQ(testrun::wait_status(pid), 0);
  ASSERT_FALSE(m.empty()) << shown;
  EXPECT_EQ(m[1], m[2]) << "the mode before and after";
}

// What a file of /proc holds, or empty where it cannot be read.
std::string proc_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "";
  std::string s = testrun::slurp(fd);
  close(fd);
  return s;
}

// Where the heap begins of the Unix process in which wine runs takefield, the program waiting
// for its input meanwhile; 0 where none is found. The process is one of wine's 64-bit loader,
// with the program's file mapped, found by a mark in its environment, which wine hands on
// (the launcher's shell, and the 32-bit loader that may start it through start.exe, have the
// mark too).
std::uint64_t loader_heap_start(const std::string& mark) {
  int in[2];
  if (pipe(in) != 0) return 0;
  setenv("CSV_HEAP_MARK", mark.c_str(), 1);
  const int out = testrun::memfd_with("");
  const int pid = testrun::spawn(testrun::program("takefield"), {"0"}, in[0], out, out);
  unsetenv("CSV_HEAP_MARK");
  close(in[0]);
  const std::string marked = std::string(1, '\0') + "CSV_HEAP_MARK=" + mark + '\0';
  std::uint64_t start = 0;
  for (int tries = 0; start == 0 && tries < 3000; tries++) {
    DIR* d = opendir("/proc");
    while (const dirent* e = d != nullptr ? readdir(d) : nullptr) {
      if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
      const std::string dir = std::string("/proc/") + e->d_name;
      if (('\0' + proc_file(dir + "/environ")).find(marked) == std::string::npos) continue;
      // The executable begins with the ELF magic and ELFCLASS64.
      if (proc_file(dir + "/exe").substr(0, 5) != "\177ELF\002") continue;
      const std::string maps = proc_file(dir + "/maps");
      const std::size_t heap = maps.find("[heap]");
      if (maps.find("/takefield.exe") == std::string::npos || heap == std::string::npos) continue;
      start = std::strtoull(maps.c_str() + maps.rfind('\n', heap) + 1, nullptr, 16);
    }
    if (d != nullptr) closedir(d);
    if (start == 0) usleep(10000);
  }
  close(in[1]);
  testrun::wait_status(pid);
  close(out);
  return start;
}

// Wine needs its shared page at 0x7ffe0000 free; the kernel, randomizing, may start the
// loader's heap over it, and the program then never runs (tests/wine.sh.in). Through the
// launcher each start's heap begins at one place, far below the page.
TEST(WineLauncher, LoaderHeapStartsAtOnePlaceBelowTheSharedPage) {
  if (!CSV_WINE_LAYOUT_FIXED) GTEST_SKIP() << "the launcher keeps wine's layout as it is here";
  constexpr std::uint64_t kSharedPage = 0x7ffe0000;
  const std::string mark = std::to_string(getpid());
  const std::uint64_t first = loader_heap_start(mark + ".1");
  const std::uint64_t second = loader_heap_start(mark + ".2");
  ASSERT_NE(first, 0u) << "no process of wine's running takefield was found";
  EXPECT_EQ(second, first);
  EXPECT_LT(first, kSharedPage - 16 * 1024 * 1024);
}

}  // namespace
