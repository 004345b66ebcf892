// Checks of the Windows build that only Windows can show, run under wine's cmd: the exit code
// a program leaves, all 32 bits of it.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "run.h"

namespace {

// The Windows path of a Unix one: wine's drive Z: is the Unix root.
std::string windows_path(const std::string& path) {
  std::string p = "Z:" + path;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

// Runs lines as a batch file with wine's cmd; returns what it wrote.
testrun::Result batch(const std::string& lines) {
  std::string dir = testrun::scratch_dir();
  testrun::write_file(dir + "/run.bat", "@echo off\r\n" + testrun::crlf(lines));
  return testrun::run(testrun::launcher(), {"cmd", "/c", windows_path(dir + "/run.bat")}, "", dir);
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
  for (const std::string name : {"takefield", "flipfields", "joinlines"}) {
    SCOPED_TRACE(name);
    auto r = batch(windows_path(testrun::program(name)) + " <NUL >NUL\necho %ERRORLEVEL%\n");
    EXPECT_EQ(r.out, "-1\r\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Wine, StatusZeroAfterAFullRun) {
  auto r =
      batch("echo a,b| " + windows_path(testrun::program("takefield")) + " 1\necho %ERRORLEVEL%\n");
  EXPECT_EQ(r.out, "b\r\n0\r\n");
}

TEST_F(Wine, FailedOpenLeavesAllBitsSet) {
  auto r = batch(windows_path(testrun::program("joinlines")) + " missing1 missing2 <NUL\n" +
                 "echo %ERRORLEVEL%\n");
  EXPECT_EQ(r.out, "Open error for missing1\r\n-1\r\n");
}

}  // namespace
