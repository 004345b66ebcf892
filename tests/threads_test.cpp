// takefield and flipfields over a large file on standard input, walked by threads: the bytes,
// notes and status of one thread, wherever the chunks fall, and while the file changes.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/chunks.h"
#include "gtest/gtest.h"
#include "run.h"

namespace {

using textio::kChunk;

constexpr std::size_t kLarge = textio::kThreadedFrom + 3 * kChunk / 2;

// Runs the program with CSVFILTERS_THREADS set to `threads`.
testrun::Result run_threads(const std::string& name, const std::vector<std::string>& args,
                            const std::string& input, int threads) {
  setenv("CSVFILTERS_THREADS", std::to_string(threads).c_str(), 1);
  testrun::Result r = testrun::run(testrun::program(name), args, input);
  unsetenv("CSVFILTERS_THREADS");
  return r;
}

struct Filter {
  std::string name;
  std::vector<std::string> args;
};

const Filter kFilters[] = {
    {"takefield", {"0"}},       {"takefield", {"2"}},       {"takefield", {"70"}},
    {"flipfields", {"1", "3"}}, {"flipfields", {"0", "9"}},
};

// The numbers of threads to compare with one: under an emulator (qemu-user), which runs the
// programs many times slower, one of them.
std::vector<int> thread_counts() {
  if (!testrun::launcher().empty()) return {3};
  return {2, 3, 8};
}

// Each filter with 2, 3 and 8 threads gives what it gives with one.
void expect_as_one_thread(const std::string& input) {
  for (const Filter& f : kFilters) {
    SCOPED_TRACE(f.name + " " + f.args[0]);
    const testrun::Result one = run_threads(f.name, f.args, input, 1);
    for (int threads : thread_counts()) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const testrun::Result r = run_threads(f.name, f.args, input, threads);
      EXPECT_EQ(r.status, one.status);
      EXPECT_EQ(r.err, one.err);
      ASSERT_EQ(r.out.size(), one.out.size());
      EXPECT_TRUE(r.out == one.out)
          << "first difference at byte "
          << std::mismatch(r.out.begin(), r.out.end(), one.out.begin()).first - r.out.begin();
    }
  }
}

// Appends lines of every length, with commas, NULs and CRs among them, until the text is
// `size` bytes long; the last of them ends exactly there, with an LF.
void fill_to(std::string& s, std::size_t size) {
  static const std::vector<std::string> lines = testrun::scan_lines();
  for (std::size_t i = 0; s.size() < size; i++) {
    const std::string& line = lines[i % lines.size()];
    const std::size_t left = size - s.size();
    if (line.size() + 1 <= left) {
      s += line + "\n";
    } else {
      s += std::string(left - 1, 'f') + "\n";
    }
  }
}

TEST(Threads, ChunkEdgesAtEveryKindOfLineEnd) {
  if (testrun::windows()) GTEST_SKIP() << "the Windows programs take one thread";
  std::string s;
  // An LF as the last byte before a stretch's edge, and as its first.
  fill_to(s, kChunk);
  fill_to(s, 2 * kChunk);
  s += "\na,b,c,d\n";
  // CR LF across an edge; a CR alone before one.
  fill_to(s, 3 * kChunk - 6);
  s += "a,b,c\r\nx,y\r\n";
  fill_to(s, 4 * kChunk - 4);
  s += "a,b\rc";
  // NULs on both sides of an edge.
  fill_to(s, 5 * kChunk - 3);
  s += "p,q";
  s += std::string(1, '\0') + "r,s\n" + std::string(1, '\0') + ",t\n";
  // A line that starts just before an edge and covers two stretches whole (longer than the
  // input buffer, too), then one that starts at an edge and ends in the middle of the next.
  fill_to(s, 6 * kChunk - 2);
  s += "a,";
  for (int i = 0; s.size() < 9 * kChunk + 100; i++) s += "field" + std::to_string(i) + ",";
  s += "\n";
  fill_to(s, 10 * kChunk);
  s += "b,";
  s += std::string(kChunk / 2, 'y') + ",z\n";
  // Empty lines across an edge.
  fill_to(s, 12 * kChunk - 3);
  s += "\n\n\n\n\n\n";
  fill_to(s, kLarge);
  // A last line without an LF.
  s += "last,line,of,the,file";
  expect_as_one_thread(s);
}

TEST(Threads, CtrlZInALateChunkEndsTheOutput) {
  if (testrun::windows()) GTEST_SKIP() << "the Windows programs take one thread";
  std::string s;
  fill_to(s, kLarge - 5 * kChunk + 77);
  s += "a,b,c\x1a,d\ne,f,g\n";
  fill_to(s, kLarge);
  expect_as_one_thread(s);
  // A Ctrl-Z at the start of a chunk, and one at the end of the file's first stretch.
  std::string t;
  fill_to(t, kChunk - 1);
  t += "\x1a";
  fill_to(t, kLarge);
  expect_as_one_thread(t);
}

TEST(Threads, FuzzCorpusAsAFile) {
  if (testrun::windows()) GTEST_SKIP() << "the Windows programs take one thread";
  // Every kept input of the two filters' fuzzers, each with an LF after it, over and over.
  std::string corpus;
  for (const char* dir : {CSV_FUZZ_CORPUS "/takefield", CSV_FUZZ_CORPUS "/flipfields"}) {
    DIR* d = opendir(dir);
    ASSERT_NE(d, nullptr) << dir;
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(std::string(dir) + "/" + e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const int fd = open(name.c_str(), O_RDONLY);
      corpus += testrun::slurp(fd) + "\n";
      close(fd);
    }
  }
  ASSERT_FALSE(corpus.empty());
  // Without its Ctrl-Zs, which would end the data in the first copy.
  corpus.erase(std::remove(corpus.begin(), corpus.end(), '\x1a'), corpus.end());
  std::string s;
  while (s.size() < kLarge) s += corpus;
  expect_as_one_thread(s);
}

// The file of a running program's standard input, changed while its output is held up.
struct Held {
  std::string file;
  int pid = -1;
  int out = -1;
};

// Starts flipfields 1 3 with threads on a file that holds the text, its output a pipe that nobody
// reads yet: the workers stop once the pipe and their slots are full, far before the file's end.
Held start_held(const std::string& text) {
  Held h;
  h.file = testrun::scratch_dir() + "/in.csv";
  testrun::write_file(h.file, text);
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const int in = open(h.file.c_str(), O_RDONLY);
  const int null = open("/dev/null", O_WRONLY);
  setenv("CSVFILTERS_THREADS", "2", 1);
  h.pid = testrun::spawn(testrun::program("flipfields"), {"1", "3"}, in, out[1], null);
  unsetenv("CSVFILTERS_THREADS");
  close(in);
  close(null);
  close(out[1]);
  h.out = out[0];
  EXPECT_TRUE(testrun::still_running(h.pid, 500)) << "the output holds it up";
  return h;
}

// Reads all the output; the program's status.
std::string drain(Held& h, int& status) {
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = read(h.out, buf, sizeof buf)) > 0;) got.append(buf, n);
  close(h.out);
  status = testrun::wait_status(h.pid);
  return got;
}

TEST(Threads, FileThatShrinksEndsWhereItsDataEnds) {
  if (testrun::windows()) GTEST_SKIP() << "the Windows programs take one thread";
  std::string s;
  fill_to(s, 2 * kLarge);
  Held h = start_held(s);
  const std::size_t kept = kLarge + kChunk / 3;
  std::string head = s.substr(0, kept);
  head = head.substr(0, head.rfind('\n') + 1);
  ASSERT_EQ(truncate(h.file.c_str(), static_cast<off_t>(head.size())), 0);
  int status;
  const std::string got = drain(h, status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(got == run_threads("flipfields", {"1", "3"}, head, 1).out)
      << got.size() << " bytes of output";
}

TEST(Threads, FileThatGrowsIsReadToItsEnd) {
  if (testrun::windows()) GTEST_SKIP() << "the Windows programs take one thread";
  std::string s;
  fill_to(s, kLarge);
  Held h = start_held(s);
  std::string more;
  fill_to(more, 3 * kChunk + 5);
  const int fd = open(h.file.c_str(), O_WRONLY | O_APPEND);
  ASSERT_EQ(write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
  close(fd);
  int status;
  const std::string got = drain(h, status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(got == run_threads("flipfields", {"1", "3"}, s + more, 1).out)
      << got.size() << " bytes of output";
}

TEST(Threads, ReaderThatGoesAwayEndsEveryWorker) {
  if (testrun::windows()) GTEST_SKIP() << "the Windows programs take one thread";
  std::string s;
  fill_to(s, 2 * kLarge);
  Held h = start_held(s);
  char buf[1000];
  ASSERT_EQ(read(h.out, buf, sizeof buf), static_cast<ssize_t>(sizeof buf));
  close(h.out);
  EXPECT_EQ(testrun::wait_status(h.pid), 128 + SIGPIPE);
}

// Runs the program with reads of standard input failing from byte `at` on (tests/eio_shim.cpp,
// preloaded).
testrun::Result run_failing(const Filter& f, const std::string& input, int threads,
                            std::int64_t at) {
  setenv("LD_PRELOAD", CSV_EIO_SHIM, 1);
  setenv("CSV_EIO_AT", std::to_string(at).c_str(), 1);
  // ASan wants to come first among the libraries; the shim only passes reads on.
  setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
  testrun::Result r = run_threads(f.name, f.args, input, threads);
  unsetenv("LD_PRELOAD");
  unsetenv("CSV_EIO_AT");
  unsetenv("ASAN_OPTIONS");
  return r;
}

TEST(Threads, ReadErrorInALateChunkComesAfterTheOutputBefore) {
  if (testrun::windows()) GTEST_SKIP() << "the Windows programs take one thread";
  if (std::string(CSV_EIO_SHIM).empty()) GTEST_SKIP() << "a static build: nothing to preload";
  const Filter& probe = kFilters[0];
  if (run_failing(probe, "a\n", 1, 0).status != 255)
    GTEST_SKIP() << "the programs are static: nothing can be preloaded into them";
  std::string s;
  fill_to(s, kLarge);
  for (const std::int64_t at : {static_cast<std::int64_t>(kLarge - 7 * kChunk + 12345),
                                static_cast<std::int64_t>(kLarge - 2 * kChunk)}) {
    for (const Filter& f : kFilters) {
      SCOPED_TRACE(f.name + " " + f.args[0] + ", failing from byte " + std::to_string(at));
      const testrun::Result one = run_failing(f, s, 1, at);
      EXPECT_EQ(one.status, 255);
      EXPECT_EQ(one.err, f.name + ": cannot read input: Input/output error\n");
      for (int threads : {2, 5}) {
        const testrun::Result r = run_failing(f, s, threads, at);
        EXPECT_EQ(r.status, one.status);
        EXPECT_EQ(r.err, one.err);
        EXPECT_TRUE(r.out == one.out) << r.out.size() << " bytes, not " << one.out.size();
      }
    }
  }
}

}  // namespace
