// End-to-end tests of one 200 MB line through each program, with the peak memory of the
// process: takefield and joinlines stream a line of any length in fixed memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "run.h"

namespace {

constexpr std::size_t kHuge = 200'000'000;

struct Peak {
  int status;
  long rss_kib;  // the largest resident set of the process
};

Peak run_measured(const std::string& name, const std::vector<std::string>& args, int in, int out) {
  int pid = testrun::spawn(testrun::program(name), args, in, out, -1);
  int st = 0;
  rusage ru{};
  while (wait4(pid, &st, 0, &ru) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4");
  }
  return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), ru.ru_maxrss};
}

// The first and last bytes of what fd holds, and its size.
struct Ends {
  std::string head, tail;
  off_t size;
};

Ends ends_of(int fd, std::size_t n) {
  Ends e{std::string(n, '\0'), std::string(n, '\0'), lseek(fd, 0, SEEK_END)};
  if (pread(fd, e.head.data(), n, 0) != static_cast<ssize_t>(n) ||
      pread(fd, e.tail.data(), n, e.size - static_cast<off_t>(n)) != static_cast<ssize_t>(n))
    return {};
  return e;
}

// A line of `filler` bytes with the given text before and after, and an LF.
std::string line_of(std::size_t filler, const std::string& before, const std::string& after) {
  std::string s = before;
  s.append(filler, 'x');
  s += after + "\n";
  return s;
}

// Memory that does not grow with the line: the peak for a 200 MB line stays within a few
// MiB of the peak for a 1 MB line.
constexpr long kFlatKib = 8 * 1024;

TEST(HugeLine, TakefieldStreamsItInFixedMemory) {
  long small_rss = 0;
  for (std::size_t size : {std::size_t{1'000'000}, kHuge}) {
    SCOPED_TRACE(size);
    int in = testrun::memfd_with(line_of(size, "head,", ",tail"));
    int out = testrun::memfd_with("");
    Peak p = run_measured("takefield", {"2"}, in, out);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(testrun::slurp(out), "tail\r\n");
    if (size == kHuge) {
      EXPECT_LT(p.rss_kib, small_rss + kFlatKib) << "a 1 MB line took " << small_rss << " KiB";
    }
    small_rss = p.rss_kib;
    close(in);
    close(out);
  }
}

TEST(HugeLine, JoinlinesStreamsItInFixedMemory) {
  std::string dir = testrun::scratch_dir();
  testrun::write_file(dir + "/b", "1\n2\n");
  long small_rss = 0;
  for (std::size_t size : {std::size_t{1'000'000}, kHuge}) {
    SCOPED_TRACE(size);
    testrun::write_file(dir + "/a", line_of(size, "head", "tail") + "next\n");
    int out = testrun::memfd_with("");
    Peak p = run_measured("joinlines", {dir + "/a", dir + "/b"}, -1, out);
    EXPECT_EQ(p.status, 0);
    Ends e = ends_of(out, 16);
    EXPECT_EQ(e.size, static_cast<off_t>(size + 20));
    EXPECT_EQ(e.head, "head" + std::string(12, 'x'));
    EXPECT_EQ(e.tail, "tail,1\r\nnext,2\r\n");
    if (size == kHuge) {
      EXPECT_LT(p.rss_kib, small_rss + kFlatKib) << "a 1 MB line took " << small_rss << " KiB";
    }
    small_rss = p.rss_kib;
    close(out);
  }
  unlink((dir + "/a").c_str());
}

TEST(HugeLine, FlipfieldsExchangesAcrossIt) {
  // flipfields holds the whole line, so its memory follows the line: only the output counts.
  int in = testrun::memfd_with(line_of(kHuge, "head,", ",tail"));
  int out = testrun::memfd_with("");
  Peak p = run_measured("flipfields", {"0", "2"}, in, out);
  EXPECT_EQ(p.status, 0);
  Ends e = ends_of(out, 16);
  EXPECT_EQ(e.size, static_cast<off_t>(kHuge + 10 + 2));
  EXPECT_EQ(e.head, "tail," + std::string(11, 'x'));
  EXPECT_EQ(e.tail, std::string(9, 'x') + ",head\r\n");
  close(in);
  close(out);
}

}  // namespace
