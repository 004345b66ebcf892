// End-to-end tests of what the programs do when reading or writing fails, and of the bytes
// with a meaning of their own (NUL, CR, Ctrl-Z) wherever they stand and however reads split.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/stream/textin.h"
#include "common/stream/textout.h"
#include "gtest/gtest.h"
#include "run.h"

namespace {

using testrun::crlf;
using testrun::repeat;

const std::string kInput = "a,b\nc,d\n";

struct Program {
  std::string name;
  std::vector<std::string> args;  // joinlines gets its input named twice after these
  std::string want;               // the output for kInput, with LF line ends
};

const Program kPrograms[] = {
    {"takefield", {"0"}, "a\nc\n"},
    {"flipfields", {"0", "1"}, "b,a\nd,c\n"},
    {"joinlines", {}, "a,b,a,b\nc,d,c,d\n"},
};

// The runs of Faults.SpecialBytesAnywhereAndReadsOfOneByte, which compares each program with
// itself and so gives no output: takefield takes the second column, after a comma.
const Program kByteRuleRuns[] = {
    {"takefield", {"1"}, ""}, {"flipfields", {"0", "1"}, ""}, {"joinlines", {}, ""}};

TEST(Faults, EveryProgramHasARow) {
  for (std::span<const Program> table : {std::span(kPrograms), std::span(kByteRuleRuns)}) {
    std::vector<std::string> names;
    for (const Program& p : table) names.push_back(p.name);
    EXPECT_EQ(names, testrun::programs());
  }
}

bool reads_files(const Program& p) {
  return p.name == "joinlines";
}

// The rows of kPrograms of the programs that read standard input.
std::vector<Program> filters() {
  std::vector<Program> rows = testrun::rows_of_programs(kPrograms);
  std::erase_if(rows, reads_files);
  return rows;
}

// Starts the program on input: standard input for the filters, a file named twice for
// joinlines. With shell arguments, the program runs under sh with them.
int start(const Program& p, const std::string& input, int out, int err,
          std::vector<std::string> shell = {}) {
  std::vector<std::string> args = p.args;
  int in = -1;
  if (reads_files(p)) {
    std::string file = testrun::scratch_dir() + "/in";
    testrun::write_file(file, input);
    args.insert(args.end(), {file, file});
    // An empty standard input rather than a closed one: with descriptors 0 and 1 both closed,
    // wine's own files would take their numbers.
    in = testrun::memfd_with("");
  } else {
    in = testrun::memfd_with(input);
  }
  int pid;
  if (shell.empty()) {
    pid = testrun::spawn(testrun::program(p.name), args, in, out, err);
  } else {
    for (const auto& word : testrun::command(testrun::program(p.name), args)) {
      shell.push_back(word);
    }
    pid = testrun::spawn("/bin/sh", shell, in, out, err);
  }
  if (in >= 0) close(in);
  return pid;
}

// Reads from fd up to the first CR LF and returns what came before it.
std::string read_first_line(int fd) {
  std::string got;
  while (got.find("\r\n") == std::string::npos) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, n);
  }
  return got.substr(0, got.find("\r\n"));
}

TEST(Faults, FailedReadKeepsTheLinesBefore) {
  for (const auto& f : filters()) {
    // Standard input a directory: the first read fails.
    {
      SCOPED_TRACE(f.name + ", standard input a directory");
      int dir = open("/", O_RDONLY | O_DIRECTORY);
      int out = testrun::memfd_with("");
      int err = testrun::memfd_with("");
      int pid = testrun::spawn(testrun::program(f.name), f.args, dir, out, err);
      EXPECT_EQ(testrun::wait_status(pid), 255);
      EXPECT_EQ(testrun::slurp(err), f.name + ": cannot read input: " +
                                         testrun::reason("Is a directory", "Invalid function.") +
                                         "\n");
      EXPECT_EQ(testrun::slurp(out), "");
      close(dir);
      close(out);
      close(err);
    }
    // A socket whose peer went away with data unread: the lines come, then a read fails in
    // the middle of a line, short or longer than the input buffer. The cut line never looks
    // whole: flipfields writes nothing of it; takefield may have written the start of a long
    // field, but no line end after it. (A Unix socket reaches a Windows program under wine
    // as something else.)
    if (testrun::windows()) continue;
    const std::string long_cut(2 * textio::kBuffer + textio::kRead, 'x');
    // Equal columns write each line as it came: a cut line is no more written than one whose
    // fields are exchanged.
    std::vector<Program> runs{f};
    if (f.name == "flipfields") runs.push_back({f.name, {"1", "1"}, kInput});
    for (const Program& g : runs) {
      for (const std::string& cut : {std::string("e,f"), long_cut}) {
        SCOPED_TRACE(g.name + ", connection reset in a line of " + std::to_string(cut.size()));
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        ASSERT_EQ(write(sv[1], "x", 1), 1);  // left unread at sv[0]: closing it resets sv[1]
        std::thread writer([fd = sv[0], bytes = kInput + cut] {
          for (std::size_t at = 0; at < bytes.size();) {
            ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;
            at += n;
          }
          close(fd);
        });
        int out = testrun::memfd_with("");
        int err = testrun::memfd_with("");
        int pid = testrun::spawn(testrun::program(g.name), g.args, sv[1], out, err);
        EXPECT_EQ(testrun::wait_status(pid), 255);
        writer.join();
        EXPECT_EQ(testrun::slurp(err), g.name + ": cannot read input: Connection reset by peer\n");
        const std::string got = testrun::slurp(out);
        ASSERT_TRUE(got.starts_with(crlf(g.want))) << got.substr(0, 100);
        const std::string rest = got.substr(crlf(g.want).size());
        if (g.name == "takefield") {
          EXPECT_EQ(rest, cut.substr(0, rest.size())) << "a start of the cut line's field";
          EXPECT_LT(rest.size(), cut.size());
        } else {
          EXPECT_EQ(rest, "");
        }
        close(sv[1]);
        close(out);
        close(err);
      }
    }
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
  for (const auto& p : testrun::rows_of_programs(kPrograms)) {
    for (const auto& fault : faults) {
      SCOPED_TRACE(p.name + ", " + fault.why);
      int out = fault.out != nullptr ? open(fault.out, O_WRONLY) : -1;
      int err[2];
      ASSERT_EQ(pipe(err), 0);
      // Input for several output blocks, so the first write happens before the end.
      const auto copies = static_cast<int>(8 * textio::kWrite / kInput.size());
      int pid = start(p, repeat(kInput, copies), out, err[1]);
      close(err[1]);
      std::string want = p.name + ": cannot write output: " + fault.reason + "\n";
      EXPECT_EQ(testrun::read_until(err[0], want, 10000), want);
      EXPECT_EQ(testrun::wait_status(pid), 255);
      if (out >= 0) close(out);
      close(err[0]);
    }
  }
}

TEST(Faults, FileFullKeepsWhatWasWritten) {
  if (testrun::windows()) GTEST_SKIP() << "a file size limit is a Unix resource limit";
  // A file size limit of 50 KiB: the first block goes out in part, the next write fails; the
  // file keeps exactly the output up to the limit.
  constexpr std::size_t kLimit = 100 * 512;
  static_assert(kLimit < textio::kWrite);
  for (const auto& p : testrun::rows_of_programs(kPrograms)) {
    SCOPED_TRACE(p.name);
    int out = testrun::memfd_with("");
    int err = testrun::memfd_with("");
    int pid = start(p, repeat(kInput, 1 << 15), out, err,
                    {"-c", "trap '' XFSZ; ulimit -f 100; exec \"$@\"", "sh"});
    EXPECT_EQ(testrun::wait_status(pid), 255);
    EXPECT_EQ(testrun::slurp(err), p.name + ": cannot write output: File too large\n");
    EXPECT_EQ(testrun::slurp(out), crlf(repeat(p.want, 1 << 15)).substr(0, kLimit));
    close(out);
    close(err);
  }
}

TEST(Faults, ReaderGoneEndsQuietly) {
  // With SIGPIPE at its default the signal ends the process; where it is ignored, the failed
  // write ends it with status 255 and, like the signal, says nothing. The reader goes away
  // before reading anything, or after the first line, which must have come whole.
  for (const auto& p : testrun::rows_of_programs(kPrograms)) {
    for (bool ignored : {false, true}) {
      for (bool one_line : {false, true}) {
        SCOPED_TRACE(p.name + (ignored ? ", SIGPIPE ignored" : ", SIGPIPE default") +
                     (one_line ? ", after one line" : ", at once"));
        int out[2], err[2];
        ASSERT_EQ(pipe(out), 0);
        ASSERT_EQ(pipe(err), 0);
        if (!one_line) close(out[0]);
        // Output of several MiB: more than a pipe holds, even one the programs widen, so that
        // the writes must wait for the reader and meet it gone, however the machine schedules.
        int pid = start(p, repeat(kInput, 1 << 20), out[1], err[1],
                        {"-c", ignored ? "trap '' PIPE; exec \"$@\"" : "exec \"$@\"", "sh"});
        close(out[1]);
        close(err[1]);
        if (one_line) {
          EXPECT_EQ(read_first_line(out[0]), p.want.substr(0, p.want.find('\n')));
          close(out[0]);
        }
        // Windows has no SIGPIPE: there the failed write always ends it so.
        EXPECT_EQ(testrun::wait_status(pid), ignored || testrun::windows() ? 255 : 128 + SIGPIPE);
        EXPECT_EQ(testrun::read_until(err[0], "never", 2000), "");
        close(err[0]);
      }
    }
  }
}

// Feeds bytes to fd one per write, in packets, so that every read takes exactly one byte;
// then closes fd. A reader that stops early ends the feeding.
std::thread feed_bytes(int fd, std::string bytes) {
  return std::thread([fd, bytes = std::move(bytes)] {
    for (char c : bytes) {
      if (write(fd, &c, 1) != 1) break;
    }
    close(fd);
  });
}

// The output of a program whose input comes one byte per read: the filters read a packet
// pipe; joinlines reads a named pipe as its first input, beside a file.
std::string run_byte_by_byte(const Program& p, const std::string& input, const std::string& dir) {
  int out = testrun::memfd_with("");
  int pid;
  std::thread feeder;
  if (reads_files(p)) {
    std::string fifo = dir + "/fifo";
    unlink(fifo.c_str());
    if (mkfifo(fifo.c_str(), 0600) != 0) return "mkfifo failed";
    pid = testrun::spawn(testrun::program(p.name), {fifo, dir + "/other"}, -1, out, -1);
    int w = open(fifo.c_str(), O_WRONLY);
    fcntl(w, F_SETFL, O_DIRECT);
    feeder = feed_bytes(w, input);
  } else {
    int fds[2];
    if (pipe2(fds, O_DIRECT) != 0) return "pipe2 failed";
    pid = testrun::spawn(testrun::program(p.name), p.args, fds[0], out, -1);
    close(fds[0]);
    feeder = feed_bytes(fds[1], input);
  }
  int status = testrun::wait_status(pid);
  feeder.join();
  std::string got = testrun::slurp(out);
  close(out);
  return status == 0 ? got : "status " + std::to_string(status);
}

// The output of a program whose input comes in one read.
std::string run_whole(const Program& p, const std::string& input, const std::string& dir) {
  if (!reads_files(p)) return testrun::run(testrun::program(p.name), p.args, input).out;
  testrun::write_file(dir + "/whole", input);
  return testrun::run(testrun::program(p.name), {"whole", "other"}, "", dir).out;
}

TEST(Faults, SpecialBytesAnywhereAndReadsOfOneByte) {
  // Under wine a program that fails to start leaves the feeder blocked opening its named
  // pipe; the byte rules are the same code there, run natively here.
  if (testrun::windows()) GTEST_SKIP() << "hundreds of starts, each feeding a named pipe";
  // Each of NUL, CR and Ctrl-Z put at every place of a small input, fed one byte per read,
  // gives what an input without it gives in one read: a CR is dropped, a Ctrl-Z ends the
  // input, a NUL ends its line's text.
  signal(SIGPIPE, SIG_IGN);  // a reader stopped by Ctrl-Z leaves the feeder's writes failing
  const std::string base = "ab,c\n,de\n\nf";
  std::string dir = testrun::scratch_dir();
  testrun::write_file(dir + "/other", "1\n2\n3\n4\n5\n");
  for (const auto& p : testrun::rows_of_programs(kByteRuleRuns)) {
    std::map<std::string, std::string> whole;  // outputs of the equivalent inputs
    for (char special : {'\0', '\r', '\x1a'}) {
      for (std::size_t at = 0; at <= base.size(); at++) {
        SCOPED_TRACE(p.name + ", byte " + std::to_string(special) + " at " + std::to_string(at));
        std::string input = base;
        input.insert(at, 1, special);
        std::string same = base;
        if (special == '\x1a') same = base.substr(0, at);
        if (special == '\0') {
          std::size_t lf = base.find('\n', at);
          same = base.substr(0, at) + (lf == std::string::npos ? "\n" : base.substr(lf));
        }
        if (!whole.contains(same)) whole[same] = run_whole(p, same, dir);
        EXPECT_EQ(run_byte_by_byte(p, input, dir), whole[same]);
      }
    }
  }
}

}  // namespace
