// takefield and flipfields over a large file on standard input, walked by threads: the bytes,
// notes and status of one thread, wherever the chunks fall, and while the file changes.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/walk/chunks.h"
#include "gtest/gtest.h"
#include "run.h"

namespace {

// The stretch of the file that a worker takes, as the tests set it: small, so that small
// inputs cross many stretches and are walked by threads.
constexpr std::size_t kStretch = 8192;
static_assert(kStretch >= textio::kLeastStretch);
constexpr std::size_t kThreadedFrom = textio::kThreadedFromStretches * kStretch;
constexpr std::size_t kLarge = kThreadedFrom + 3 * kStretch / 2;

// The environment of a run with `threads` threads, while it lives.
class ThreadsSet {
 public:
  explicit ThreadsSet(int threads, std::size_t chunk = kStretch) {
    setenv("CSVFILTERS_THREADS", std::to_string(threads).c_str(), 1);
    setenv("CSVFILTERS_CHUNK", std::to_string(chunk).c_str(), 1);
  }
  ~ThreadsSet() {
    unsetenv("CSVFILTERS_THREADS");
    unsetenv("CSVFILTERS_CHUNK");
  }
};

// Runs the program with `threads` threads.
testrun::Result run_threads(const std::string& name, const std::vector<std::string>& args,
                            const std::string& input, int threads) {
  const ThreadsSet set(threads);
  return testrun::run(testrun::program(name), args, input);
}

class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testrun::threads_run()) GTEST_SKIP() << "the programs keep to one thread here";
  }
};

struct Filter {
  std::string name;
  std::vector<std::string> args;
};

// Each reading: with --quoted a chunk starts from the quote state that the stretches before it
// leave.
const Filter kFilters[] = {
    {"takefield", {"0"}},
    {"takefield", {"2"}},
    {"takefield", {"70"}},
    {"flipfields", {"1", "3"}},
    {"flipfields", {"0", "9"}},
    {"takefield", {"--quoted", "2"}},
    {"takefield", {"--unquote", "2"}},
    {"flipfields", {"--quoted", "1", "3"}},
};

// The row's words, for its trace.
std::string words_of(const Filter& f) {
  std::string s = f.name;
  for (const std::string& arg : f.args) s += " " + arg;
  return s;
}

// The numbers of threads to compare with one: under an emulator (qemu-user), which runs the
// programs many times slower, one of them.
std::vector<int> thread_counts() {
  if (!testrun::launcher().empty()) return {3};
  return {2, 3, 8, 16};
}

// Each filter with 2, 3, 8 and 16 threads gives what it gives with one.
void expect_as_one_thread(const std::string& input) {
  for (const Filter& f : kFilters) {
    SCOPED_TRACE(words_of(f));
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

TEST_F(Threads, ChunkEdgesAtEveryKindOfLineEnd) {
  std::string s;
  // An LF as the last byte before a stretch's edge, and as its first.
  fill_to(s, kStretch);
  fill_to(s, 2 * kStretch);
  s += "\na,b,c,d\n";
  // CR LF across an edge; a CR alone before one.
  fill_to(s, 3 * kStretch - 6);
  s += "a,b,c\r\nx,y\r\n";
  fill_to(s, 4 * kStretch - 4);
  s += "a,b\rc";
  // NULs on both sides of an edge.
  fill_to(s, 5 * kStretch - 3);
  s += "p,q";
  s += std::string(1, '\0') + "r,s\n" + std::string(1, '\0') + ",t\n";
  // A line that starts just before an edge and covers many stretches whole (longer than the
  // input buffer, too), then one that starts at an edge and ends in the middle of the next.
  fill_to(s, 6 * kStretch - 2);
  s += "a,";
  for (int i = 0; s.size() < 6 * kStretch + 2 * textio::kBuffer + 100; i++)
    s += "field" + std::to_string(i) + ",";
  s += "\n";
  const std::size_t after = (s.size() / kStretch + 1) * kStretch;
  fill_to(s, after);
  s += "b,";
  s += std::string(kStretch / 2, 'y') + ",z\n";
  // Empty lines across an edge.
  fill_to(s, after + 2 * kStretch - 3);
  s += "\n\n\n\n\n\n";
  fill_to(s, kLarge);
  // A last line without an LF.
  s += "last,line,of,the,file";
  expect_as_one_thread(s);
}

TEST_F(Threads, CtrlZInALateChunkEndsTheOutput) {
  std::string s;
  fill_to(s, kLarge - 5 * kStretch + 77);
  s += "a,b,c\x1a,d\ne,f,g\n";
  fill_to(s, kLarge);
  expect_as_one_thread(s);
  // A Ctrl-Z at the start of a chunk, and one at the end of the file's first stretch.
  std::string t;
  fill_to(t, kStretch - 1);
  t += "\x1a";
  fill_to(t, kLarge);
  expect_as_one_thread(t);
}

TEST_F(Threads, CtrlZLeavesTheInputAfterIt) {
  // Where a Ctrl-Z ends the data, a command that reads the same input afterwards starts after
  // it, however many threads read and however far: in the middle of a line, at a stretch's
  // start, inside a line longer than many stretches and inside a quoted run.
  std::string base;
  fill_to(base, kLarge);
  const std::string long_line = "a," + std::string(20 * kStretch, 'y') + "\n";
  const std::size_t at[] = {kLarge / 2 + 7, 40 * kStretch, kLarge - 3};
  for (const std::size_t z : at) {
    for (const bool in_long_line : {false, true}) {
      std::string s = base;
      if (in_long_line) s.insert(z - z % kStretch, long_line);
      const std::size_t where = in_long_line ? z - z % kStretch + 10 * kStretch : z;
      s.insert(where, in_long_line ? "\x1a" : "\"q\x1a");
      const std::size_t after = where + (in_long_line ? 1 : 3);
      for (const Filter& f : kFilters) {
        SCOPED_TRACE(words_of(f) + ", a Ctrl-Z at " + std::to_string(after - 1));
        for (int threads : {1, 8}) {
          SCOPED_TRACE(std::to_string(threads) + " threads");
          EXPECT_EQ(run_threads(f.name, f.args, s, threads).taken,
                    static_cast<std::int64_t>(after));
        }
      }
    }
  }
}

TEST_F(Threads, FuzzCorpusAsAFile) {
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

// An input for a held run: far larger than what the pipe and the workers' slots hold.
constexpr std::size_t kHeldInput = 8 * 1024 * 1024;

// Starts the program with threads on a file that holds the text, its output a pipe that
// nobody reads yet: the workers stop once the pipe and their slots are full, far before the
// file's end. Standard error goes to err (/dev/null where it is -1).
Held start_held(const std::string& text, int threads, const std::string& name = "flipfields",
                const std::vector<std::string>& args = {"1", "3"}, int err = -1,
                std::size_t chunk = kStretch) {
  Held h;
  h.file = testrun::scratch_dir() + "/in.csv";
  testrun::write_file(h.file, text);
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const int in = open(h.file.c_str(), O_RDONLY);
  const int null = open("/dev/null", O_WRONLY);
  {
    const ThreadsSet set(threads, chunk);
    h.pid = testrun::spawn(testrun::program(name), args, in, out[1], err >= 0 ? err : null);
  }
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

// The stretch of the tests below, in which the output is held up by a pipe of 1 MiB: with
// its slots, a walk of 16 threads holds far more than the pipe.
constexpr std::size_t kHeldChunk = 65536;

TEST_F(Threads, IntoAPipeOrAFileFewerThreadsByDefault) {
  // Writing bounds the speed there: by default a walk into a pipe takes at most four threads,
  // into a file eight, elsewhere one for each processor.
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  std::string s;
  fill_to(s, kLarge);
  const std::string dir = testrun::scratch_dir();
  testrun::write_file(dir + "/in.csv", s);
  for (const char* to : {"a pipe", "a file", "/dev/null"}) {
    SCOPED_TRACE(to);
    const int most = std::string(to) == "a pipe"   ? textio::kPipeThreads
                     : std::string(to) == "a file" ? textio::kFileThreads
                                                   : textio::kMostThreads;
    const int want = std::min(CPU_COUNT(&set), most);
    int out[2] = {-1, -1};
    if (std::string(to) == "a pipe") {
      ASSERT_EQ(pipe(out), 0);
    } else {
      const std::string path = std::string(to) == "a file" ? dir + "/out" : "/dev/null";
      out[1] = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    const int in = open((dir + "/in.csv").c_str(), O_RDONLY);
    const int fd = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    setenv("CSVFILTERS_CHUNK", std::to_string(kStretch).c_str(), 1);
    setenv("CSVFILTERS_SHOW_WORKERS", "1", 1);
    const int pid = testrun::spawn(testrun::program("takefield"), {"0"}, in, out[1], fd);
    unsetenv("CSVFILTERS_CHUNK");
    unsetenv("CSVFILTERS_SHOW_WORKERS");
    close(in);
    close(fd);
    close(out[1]);
    int status;
    if (out[0] >= 0) {
      Held h{dir + "/in.csv", pid, out[0]};
      drain(h, status);
    } else {
      status = testrun::wait_status(pid);
    }
    EXPECT_EQ(status, 0);
    const int e = open((dir + "/err").c_str(), O_RDONLY);
    const std::string note = testrun::slurp(e);
    close(e);
    if (want < 2) {
      // The data's NULs are noted; no walk of workers is.
      EXPECT_EQ(note.find("walked lines"), std::string::npos) << "one processor: no threads";
    } else {
      EXPECT_NE(note.find(" of " + std::to_string(want) + " walked lines\n"), std::string::npos)
          << note;
    }
  }
}

TEST_F(Threads, FileThatShrinksEndsWhereItsDataEnds) {
  // Cut beyond what any worker has read.
  std::string s;
  fill_to(s, kHeldInput);
  std::string head = s.substr(0, 3 * kHeldInput / 4 + kStretch / 3);
  head = head.substr(0, head.rfind('\n') + 1);
  const std::string want = run_threads("flipfields", {"1", "3"}, head, 1).out;
  for (int threads : thread_counts()) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    Held h = start_held(s, threads);
    ASSERT_EQ(truncate(h.file.c_str(), static_cast<off_t>(head.size())), 0);
    int status;
    const std::string got = drain(h, status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(got == want) << got.size() << " bytes of output, not " << want.size();
  }
  // Cut inside a long first line, which its worker writes as it reads while the others walk
  // the lines after it: their chunks, walked before the cut, are never written.
  std::string t = std::string(32 * kHeldChunk, 'x') + "\n";
  fill_to(t, 72 * kHeldChunk);
  Held h = start_held(t, 16, "takefield", {"0"}, -1, kHeldChunk);
  const std::size_t kept = 26 * kHeldChunk;
  ASSERT_EQ(truncate(h.file.c_str(), static_cast<off_t>(kept)), 0);
  int status;
  const std::string got = drain(h, status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(got == std::string(kept, 'x') + "\r\n") << got.size() << " bytes of output";
}

TEST_F(Threads, FileThatGrowsIsReadToItsEnd) {
  std::string lines;
  fill_to(lines, 3 * kStretch + 5);
  std::string many, few, partial;
  fill_to(many, kHeldInput);
  fill_to(few, 72 * kHeldChunk);
  fill_to(partial, 70 * kHeldChunk + kHeldChunk / 2);
  partial += "partial," + std::string(kHeldChunk, 'p');
  const struct {
    const char* why;
    int threads;
    std::string text, more;
  } cases[] = {
      {"more stretches than slots", 3, many, lines},
      // Every chunk, the last among them, may then be taken before the file grows.
      {"fewer stretches than slots", 32, few, lines},
      // A last line without its LF yet, in the stretch before the last, which a worker takes
      // long before one thread would read there: it reads on once its turn comes.
      {"a last line not ended yet", 32, partial, "END\nx,y\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string want = run_threads("flipfields", {"1", "3"}, c.text + c.more, 1).out;
    Held h = start_held(c.text, c.threads, "flipfields", {"1", "3"}, -1, kHeldChunk);
    const int fd = open(h.file.c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(write(fd, c.more.data(), c.more.size()), static_cast<ssize_t>(c.more.size()));
    close(fd);
    int status;
    const std::string got = drain(h, status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(got == want) << got.size() << " bytes of output, not " << want.size();
  }
}

TEST_F(Threads, ReaderThatGoesAwayEndsEveryWorker) {
  if (testrun::windows()) GTEST_SKIP() << "no SIGPIPE on Windows (Pipes.* test its end)";
  std::string s;
  fill_to(s, kHeldInput);
  Held h = start_held(s, 3);
  char buf[1000];
  ASSERT_EQ(read(h.out, buf, sizeof buf), static_cast<ssize_t>(sizeof buf));
  close(h.out);
  EXPECT_EQ(testrun::wait_status(h.pid), 128 + SIGPIPE);
}

TEST_F(Threads, SeveralWorkersWalkTheChunks) {
  // Held up, the worker that writes waits on the pipe while the others take chunks: so that
  // with a single processor too, more than one walks lines.
  // Outputs as large as the input: flipfields', and takefield's where a line has no comma.
  std::string s;
  fill_to(s, kHeldInput);
  std::string no_commas = s;
  std::replace(no_commas.begin(), no_commas.end(), ',', ';');
  const Filter filters[] = {
      {"takefield", {"0"}}, {"flipfields", {"1", "3"}}, {"takefield", {"--quoted", "0"}}};
  for (const Filter& f : filters) {
    SCOPED_TRACE(words_of(f));
    const std::string err = testrun::scratch_dir() + "/err";
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    setenv("CSVFILTERS_SHOW_WORKERS", "1", 1);
    Held h = start_held(f.name == "takefield" ? no_commas : s, 4, f.name, f.args, fd);
    unsetenv("CSVFILTERS_SHOW_WORKERS");
    close(fd);
    int status;
    drain(h, status);
    EXPECT_EQ(status, 0);
    const int in = open(err.c_str(), O_RDONLY);
    const std::string note = testrun::slurp(in);
    close(in);
    const std::string prefix = f.name + ": threads: ";
    ASSERT_EQ(note.substr(0, prefix.size()), prefix) << note;
    EXPECT_GE(std::atoi(note.c_str() + prefix.size()), 2) << note;
    EXPECT_NE(note.find(" of 4 walked lines\n"), std::string::npos) << note;
  }
}

// Runs the program with tests/eio_shim.cpp preloaded, set by `variable` to fail reads of
// standard input (CSV_EIO_AT) or end the process (CSV_TRIP_AT) from byte `at` on.
testrun::Result run_shimmed(const Filter& f, const std::string& input, int threads,
                            const char* variable, std::int64_t at) {
  setenv("LD_PRELOAD", CSV_EIO_SHIM, 1);
  setenv(variable, std::to_string(at).c_str(), 1);
  // ASan wants to come first among the libraries; the shim only passes reads on.
  setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
  testrun::Result r = run_threads(f.name, f.args, input, threads);
  unsetenv("LD_PRELOAD");
  unsetenv(variable);
  unsetenv("ASAN_OPTIONS");
  return r;
}

testrun::Result run_failing(const Filter& f, const std::string& input, int threads,
                            std::int64_t at) {
  return run_shimmed(f, input, threads, "CSV_EIO_AT", at);
}

// Whether the shim can be preloaded into the programs: not where they are static.
bool shim_preloads() {
  return !std::string(CSV_EIO_SHIM).empty() && run_failing(kFilters[0], "a\n", 1, 0).status == 255;
}

TEST_F(Threads, ReadErrorInALateChunkComesAfterTheOutputBefore) {
  if (!shim_preloads()) GTEST_SKIP() << "the programs are static: nothing can be preloaded";
  std::string s;
  fill_to(s, kLarge);
  for (const std::int64_t at : {static_cast<std::int64_t>(kLarge - 7 * kStretch + 12345),
                                static_cast<std::int64_t>(kLarge - 2 * kStretch)}) {
    for (const Filter& f : kFilters) {
      SCOPED_TRACE(words_of(f) + ", failing from byte " + std::to_string(at));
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

TEST_F(Threads, ReadsNoFurtherThanItsStretchBeforeAnOutput) {
  if (!shim_preloads()) GTEST_SKIP() << "the programs are static: nothing can be preloaded";
  // A first line that a Ctrl-Z ends early and that then runs on, without an LF, far past the
  // stretches that the workers take at once: one thread stops at the Ctrl-Z, and so must a
  // chunk, which reads past its stretch only to end its last line.
  std::string s =
      "a,b,c\x1a"
      "d,e\n";
  s += std::string(4 * kLarge, 'x') + "\n";
  fill_to(s, 5 * kLarge);
  const std::int64_t trip = 2 * kLarge;
  for (const Filter& f : kFilters) {
    SCOPED_TRACE(words_of(f));
    const testrun::Result one = run_shimmed(f, s, 1, "CSV_TRIP_AT", trip);
    EXPECT_EQ(one.status, 0);
    for (int threads : thread_counts()) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const testrun::Result r = run_shimmed(f, s, threads, "CSV_TRIP_AT", trip);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, one.out);
    }
  }
}

TEST_F(Threads, FatalErrorInAChunkEndsAsOneThreadEnds) {
  if (!testrun::launcher().empty() || testrun::windows())
    GTEST_SKIP() << "the memory limit is set by a shell of this system";
#ifdef CSV_SANITIZE
  GTEST_SKIP() << "the sanitizers take more address space than the limit allows";
#endif
  // flipfields gathers a line longer than its buffer, and runs out of memory on one longer
  // than its memory limit: after a Ctrl-Z, one thread never meets that line (status 0); with
  // none, the line ends the output with "out of memory" after the lines before it.
  const std::string huge = "p,q," + std::string(96 * 1024 * 1024, 'x') + "\n";
  for (const bool ctrl_z : {true, false}) {
    SCOPED_TRACE(ctrl_z ? "after a Ctrl-Z" : "without a Ctrl-Z");
    // The long line starts in the chunk after the Ctrl-Z's, which a worker may take before
    // the Ctrl-Z is found.
    std::string s;
    fill_to(s, kLarge);
    if (ctrl_z) s += "a,b\x1a\n";
    fill_to(s, (s.size() / kStretch + 1) * kStretch + 10);
    s += huge;
    fill_to(s, 3 * kLarge);
    auto run_limited = [&](int threads) {
      const ThreadsSet set(threads);
      return testrun::run(
          "/bin/sh", {"-c", "ulimit -v 120000; exec \"$0\" 1 3", testrun::program("flipfields")},
          s);
    };
    const testrun::Result one = run_limited(1);
    EXPECT_EQ(one.status, ctrl_z ? 0 : 255);
    if (ctrl_z) {
      // Only the data's notes (it holds NULs).
      EXPECT_EQ(one.err.find("out of memory"), std::string::npos) << one.err;
    } else {
      EXPECT_EQ(one.err, "flipfields: out of memory\n");
    }
    for (int threads : thread_counts()) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const testrun::Result r = run_limited(threads);
      EXPECT_EQ(r.status, one.status);
      EXPECT_EQ(r.err, one.err);
      EXPECT_TRUE(r.out == one.out) << r.out.size() << " bytes, not " << one.out.size();
    }
  }
}

TEST_F(Threads, LongLinesTakeTheMemoryOfOneThread) {
  if (!testrun::launcher().empty() || testrun::windows())
    GTEST_SKIP() << "the memory limit is set by a shell of this system";
#ifdef CSV_SANITIZE
  GTEST_SKIP() << "the sanitizers take more address space than the limit allows";
#endif
  // flipfields gathers a line longer than its buffer whole: one of 4 MiB takes 8.5 MiB with
  // its comma bitmap. One thread needs about 14 MiB for these lines, 8 threads about 50
  // (a worker's stream, slots and stack take under 5 MiB); 8 threads that each held a line
  // would need 110. The limit leaves room for the first two, and the walk must be by threads.
  const std::string line(4 << 20, 'x');
  const std::string record = testrun::repeat(std::string(1023, 'x') + "\n", 4096);
  std::string plain, quoted;
  for (int i = 0; i < 12; i++) {
    plain += std::to_string(i) + "," + line + ",y\n";
    quoted += std::to_string(i) + ",\"" + record + "\",y\n";
  }
  const Filter flip = {"flipfields", {"0", "2"}};
  const Filter flip_quoted = {"flipfields", {"--quoted", "0", "2"}};
  for (const auto& [f, input] : {std::pair{flip, plain}, std::pair{flip_quoted, quoted}}) {
    SCOPED_TRACE(words_of(f));
    auto run_limited = [&](int threads) {
      const ThreadsSet set(threads, textio::kStretch);
      setenv("CSVFILTERS_SHOW_WORKERS", "1", 1);
      std::vector<std::string> args = {"-c", "ulimit -v 72000; exec \"$0\" \"$@\"",
                                       testrun::program(f.name)};
      args.insert(args.end(), f.args.begin(), f.args.end());
      const testrun::Result r = testrun::run("/bin/sh", args, input);
      unsetenv("CSVFILTERS_SHOW_WORKERS");
      return r;
    };
    const testrun::Result one = run_limited(1);
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.err, "");
    const testrun::Result r = run_limited(8);
    EXPECT_EQ(r.status, one.status);
    // Only the note that threads walked it: one thread walks it where their memory is lacking.
    EXPECT_TRUE(r.err.starts_with("flipfields: threads: ") &&
                r.err.ends_with(" of 8 walked lines\n") && r.err.find('\n') + 1 == r.err.size())
        << r.err;
    EXPECT_TRUE(r.out == one.out) << r.out.size() << " bytes, not " << one.out.size();
  }
}

// Quoted CSV of every kind of record, from a seed: quoted fields with commas, line feeds, CR LF
// and doubled quotes inside, quotes inside fields, NULs, records longer than many stretches,
// now and then a Ctrl-Z (inside a run or not) or a run that the data's end closes.
std::string quoted_csv(std::uint32_t seed, std::size_t size) {
  static const std::string_view pieces[] = {"a",       "bc",        ",",      "\"",
                                            "\"\"",    "\n",        "\r\n",   "\r",
                                            {"\0", 1}, "\"q,\nr\"", "5'10\"", "\"x\r\ny\""};
  std::string s;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245 + 12345;
    return (seed >> 16) % n;
  };
  while (s.size() < size) {
    const std::uint32_t r = next(1000);
    if (r == 0) {
      s += '"';
      s.append(3 * kStretch + next(kStretch), 'y');
      s += ",\n\"";
    } else if (r == 1) {
      s.append(2 * kStretch + next(kStretch), 'z');
    } else {
      s += pieces[next(std::size(pieces))];
    }
  }
  if (next(4) == 0) s.insert(next(static_cast<std::uint32_t>(s.size())), 1, '\x1a');
  if (next(3) == 0) s += "\"never closed," + std::string(next(3 * kStretch), 'w');
  return s;
}

TEST_F(Threads, QuotedCsvAsOneThread) {
  for (std::uint32_t seed = 1; seed <= 6; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    expect_as_one_thread(quoted_csv(seed, kLarge + seed * kStretch / 3));
  }
}

}  // namespace
