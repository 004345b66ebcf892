// Checks of the Windows build that only Windows can show, run under wine's cmd: the exit code
// a program leaves, all 32 bits of it.
#include <unistd.h>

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

}  // namespace
