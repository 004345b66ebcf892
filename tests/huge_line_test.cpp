// End-to-end tests of one 200 MB line through each program, with the peak memory of the
// process: takefield and joinlines stream a line of any length in fixed memory; and of many
// long lines through flipfields with threads, which hold one such line a thread.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/stream/textin.h"
#include "gtest/gtest.h"
#include "run.h"

namespace {

constexpr std::size_t kHuge = 200'000'000;

struct Peak {
  int status;
  long rss_kib;  // the largest resident set of the process
};

// Runs the program through tests/peak_memory.cpp, a small process that starts it, so that the
// peak is the program's own and not this process's, which a child holds until it execs.
Peak run_measured(const std::string& name, const std::vector<std::string>& args, int in, int out,
                  int threads) {
  const std::string result = testrun::scratch_dir() + "/peak";
  std::vector<std::string> words = testrun::command(testrun::program(name), args);
  words.insert(words.begin(), result);
  setenv("CSVFILTERS_THREADS", std::to_string(threads).c_str(), 1);
  const int pid = testrun::spawn(CSV_PEAK_MEMORY, words, in, out, -1);
  unsetenv("CSVFILTERS_THREADS");
  const int status = testrun::wait_status(pid);
  const int fd = open(result.c_str(), O_RDONLY);
  const long rss = std::atol(testrun::slurp(fd).c_str());
  close(fd);
  return {status, rss};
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
// MiB of the peak for a 1 MB line, and a thread more of a walk by threads (a 200 MB file is
// walked so, a 1 MB one is not) adds at most a thread's stack and buffers.
constexpr long kFlatKib = 8 * 1024;
constexpr int kThreads = 4;
constexpr long kThreadKib = 1024;

TEST(HugeLine, TakefieldStreamsItInFixedMemory) {
  long small_rss = 0;
  for (std::size_t size : {std::size_t{1'000'000}, kHuge}) {
    SCOPED_TRACE(size);
    int in = testrun::memfd_with(line_of(size, "head,", ",tail"));
    int out = testrun::memfd_with("");
    Peak p = run_measured("takefield", {"2"}, in, out, kThreads);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(testrun::slurp(out), "tail\r\n");
    if (size == kHuge) {
      EXPECT_LT(p.rss_kib, small_rss + kFlatKib + kThreads * kThreadKib)
          << "a 1 MB line took " << small_rss << " KiB";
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
    Peak p = run_measured("joinlines", {dir + "/a", dir + "/b"}, -1, out, 1);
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
  Peak p = run_measured("flipfields", {"0", "2"}, in, out, 1);
  EXPECT_EQ(p.status, 0);
  Ends e = ends_of(out, 16);
  EXPECT_EQ(e.size, static_cast<off_t>(kHuge + 10 + 2));
  EXPECT_EQ(e.head, "tail," + std::string(11, 'x'));
  EXPECT_EQ(e.tail, std::string(9, 'x') + ",head\r\n");
  close(in);
  close(out);
}

TEST(HugeLine, FlipfieldsThreadsHoldOneLongLineEach) {
  // Lines longer than the input buffer, which flipfields gathers whole: a thread holds one at
  // a time, whichever chunks it walks.
  std::string line(3 * textio::kBuffer / 2, 'x');
  for (std::size_t i = 0; i < line.size(); i += 1000) line[i] = ',';
  line += "\n";
  std::string text;
  while (text.size() < 40'000'000) text += line;
  const int in = testrun::memfd_with(text);
  const int one_out = testrun::memfd_with("");
  const Peak one = run_measured("flipfields", {"1", "3"}, in, one_out, 1);
  EXPECT_EQ(one.status, 0);
  const std::string want = testrun::slurp(one_out);
  close(one_out);
  lseek(in, 0, SEEK_SET);
  const int out = testrun::memfd_with("");
  constexpr int kMany = 8;
  const Peak p = run_measured("flipfields", {"1", "3"}, in, out, kMany);
  EXPECT_EQ(p.status, 0);
  EXPECT_TRUE(testrun::slurp(out) == want);
  // Each holds its slots, stream and line with its comma bitmap: 3 MiB is ample.
  EXPECT_LT(p.rss_kib, one.rss_kib + kMany * 3 * 1024) << "one thread took " << one.rss_kib;
  close(in);
  close(out);
}

}  // namespace
