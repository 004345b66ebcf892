// What a user meets first, for all three programs: --help and --version, the notes on
// standard error, and the usage wait that takes one byte.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/command/args.h"
#include "gtest/gtest.h"
#include "joinlines/usage.h"
#include "programs.h"
#include "run.h"

namespace {

using testrun::crlf;

struct Program {
  std::string name;
  std::string_view about;
  std::string_view usage;
};

// Every program of the build, with its texts (programs.h).
const std::vector<Program> kPrograms = [] {
  std::vector<Program> all;
  for (const testrun::ProgramTexts& p : testrun::kPrograms)
    all.push_back({std::string(p.name), p.about, p.usage});
  return all;
}();

// A run of each program over the lines "a,b" and "c,d" of standard input; joinlines reads
// the files a and b of the folder that write_reads_files fills.
struct Reads {
  std::string name;
  std::vector<std::string> args;  // the names of files in that folder, for joinlines
  std::string want;
};

const Reads kReads[] = {
    {"takefield", {"1"}, "b\r\nd\r\n"},
    {"flipfields", {"0", "1"}, "b,a\r\nd,c\r\n"},
    {"joinlines", {"a", "b"}, "1,x\r\n2,y\r\n"},
};

bool reads_files(const Reads& r) {
  return r.name == "joinlines";
}

// A scratch folder with the files a and b that joinlines reads in kReads.
std::string reads_files_dir() {
  const std::string dir = testrun::scratch_dir();
  testrun::write_file(dir + "/a", "1\n2\n");
  testrun::write_file(dir + "/b", "x\ny\n");
  return dir;
}

// The arguments of the run, its files in dir.
std::vector<std::string> args_in(const Reads& r, const std::string& dir) {
  std::vector<std::string> args = r.args;
  if (reads_files(r)) {
    for (std::string& a : args) a = dir + "/" + a;
  }
  return args;
}

TEST(Start, EveryProgramHasARow) {
  std::vector<std::string> names;
  for (const Reads& r : kReads) names.push_back(r.name);
  EXPECT_EQ(names, testrun::programs());
}

// Sets CSVFILTERS_KERNEL while it lives, and then puts back what was there.
class KernelForced {
 public:
  explicit KernelForced(const std::string& name) {
    const char* was = std::getenv("CSVFILTERS_KERNEL");
    if (was != nullptr) saved_ = was;
    had_ = was != nullptr;
    setenv("CSVFILTERS_KERNEL", name.c_str(), 1);
  }
  ~KernelForced() {
    if (had_) {
      setenv("CSVFILTERS_KERNEL", saved_.c_str(), 1);
    } else {
      unsetenv("CSVFILTERS_KERNEL");
    }
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// The kernels this machine runs, as --version lists them: "avx2, sse2, word".
std::string kernels_run() {
  const auto r = testrun::run(testrun::program("takefield"), {"--version"}, "");
  const std::string mark = "(this machine runs ";
  const std::size_t at = r.out.find(mark);
  if (at == std::string::npos || !r.out.ends_with(")\r\n")) {
    ADD_FAILURE() << "no list of kernels in: " << r.out;
    return "";
  }
  return r.out.substr(at + mark.size(), r.out.size() - at - mark.size() - 3);
}

// The lines of --help that list the options each program takes.
struct OptionsLines {
  std::string name;
  std::string lines;
};
const OptionsLines kOptionsLines[] = {
    {"takefield",
     "Options, first and in any order: --quoted, --lf, --separator=C, --unquote,\n--header.\n"},
    {"flipfields", "Options, first and in any order: --quoted, --lf, --separator=C, --header.\n"},
    {"joinlines", "Options, first and in any order: --quoted, --lf, --separator=C.\n"},
};

std::string help_of(const Program& p) {
  std::string options;
  for (const OptionsLines& row : testrun::rows_of_programs(kOptionsLines))
    if (row.name == p.name) options = row.lines;
  if (testrun::windows()) {
    return crlf(std::string(p.about) + std::string(csv::kQuotedHelp) + std::string(csv::kLfHelp) +
                options + "Or --help (or /?), --version\n"
                "Manual: " + p.name + ".txt, in the folder of the program\n");
  }
  return crlf(std::string(p.about) + std::string(csv::kQuotedHelp) + std::string(csv::kLfHelp) +
              options + "Or --help, --version\n"
              "Manual: man " + p.name + "\n");
}

// The second line of --version: the kernel in use, and the ones this machine runs, among which
// it is; where CSVFILTERS_KERNEL names one, that one, forced.
void expect_kernel_line(const std::string& line) {
  const std::string lead = "kernel: ";
  const std::string runs = " (this machine runs ";
  ASSERT_EQ(line.substr(0, lead.size()), lead) << line;
  const std::size_t open = line.find(runs);
  ASSERT_NE(open, std::string::npos) << line;
  ASSERT_EQ(line.substr(line.size() - 3), ")\r\n") << line;
  std::string name = line.substr(lead.size(), open - lead.size());
  // Commas around the list let a name match only as a whole entry. For "kernel: x (this machine
  // runs xy, x)" the list becomes ", xy, x," and ", x," is found at its end, not inside xy. The 3
  // taken off is the length of the closing parenthesis, CR and LF.
  const std::string list =
      ", " + line.substr(open + runs.size(), line.size() - 3 - open - runs.size()) + ",";
  const char* forced = std::getenv("CSVFILTERS_KERNEL");
  const std::string by = ", forced by CSVFILTERS_KERNEL";
  if (forced != nullptr && *forced != '\0') {
    EXPECT_EQ(name, forced + by);
    // The line shows the name with the note that it was forced, but the list has the bare name, so
    // the search below needs that one.
    name = forced;
  }
  EXPECT_NE(list.find(", " + name + ","), std::string::npos) << name << " among" << list;
}

TEST(Start, HelpAndVersionAnswerAtOnceWithoutReadingInput) {
  std::vector<std::string> help_words = {"--help"};
  if (testrun::windows()) help_words.push_back("/?");
  for (const Program& p : kPrograms) {
    struct Ask {
      std::vector<std::string> args;
      std::string want;
    };
    const std::string version = crlf(p.name + " " CSV_VERSION "\n");
    std::vector<Ask> asks = {{{"--version"}, version}, {{"--version", "more", "words"}, version}};
    for (const std::string& word : help_words) asks.push_back({{word}, help_of(p)});
    for (const Ask& ask : asks) {
      SCOPED_TRACE(p.name + " " + ask.args[0]);
      auto r = testrun::run(testrun::program(p.name), ask.args, "a,b\nc,d\n");
      if (ask.args[0] == "--version") {
        EXPECT_EQ(r.out.substr(0, version.size()), version);
        expect_kernel_line(r.out.substr(std::min(version.size(), r.out.size())));
      } else {
        EXPECT_EQ(r.out, ask.want);
      }
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.taken, 0) << "no byte of standard input is read";
    }
  }
  // The kernel line of each kernel the machine runs, forced.
  const std::string runs = kernels_run();
  std::string_view list = runs;
  while (!list.empty()) {
    const std::size_t end = list.find(", ");
    const KernelForced forced{std::string(list.substr(0, end))};
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 2);
    for (const Program& p : kPrograms) {
      SCOPED_TRACE(p.name +
                   " --version with CSVFILTERS_KERNEL=" + std::getenv("CSVFILTERS_KERNEL"));
      const auto r = testrun::run(testrun::program(p.name), {"--version"}, "");
      const std::string version = crlf(p.name + " " CSV_VERSION "\n");
      EXPECT_EQ(r.out.substr(0, version.size()), version);
      expect_kernel_line(r.out.substr(std::min(version.size(), r.out.size())));
      EXPECT_EQ(r.status, 0);
    }
  }
}

TEST(Start, EveryProgramStartsInLittleAddressSpace) {
  if (!testrun::launcher().empty() || testrun::windows())
    GTEST_SKIP() << "the limit is set by a shell of this system";
#ifdef CSV_SANITIZE
  GTEST_SKIP() << "the sanitizers take more address space than the limit allows";
#endif
  // A program holds its streams' memory as it uses them: 40 MB of address space is ample for
  // a filter of standard input, and for joinlines of two files.
  const std::string dir = reads_files_dir();
  for (const Reads& run : testrun::rows_of_programs(kReads)) {
    SCOPED_TRACE(run.name);
    for (const bool version : {true, false}) {
      std::vector<std::string> args = {"-c", "ulimit -v 40000; exec \"$0\" \"$@\"",
                                       testrun::program(run.name)};
      if (version) {
        args.push_back("--version");
      } else {
        const std::vector<std::string> words = args_in(run, dir);
        args.insert(args.end(), words.begin(), words.end());
      }
      auto r = testrun::run("/bin/sh", args, "a,b\nc,d\n");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      if (version) {
        EXPECT_EQ(r.out.substr(0, run.name.size() + 1), run.name + " ");
      } else {
        EXPECT_EQ(r.out, run.want);
      }
    }
  }
}

// A kernel that CSVFILTERS_KERNEL names and this machine cannot run stops every program at
// once, before it looks at its arguments: status 255, one line on standard error that names
// the kernels it runs, nothing written and no byte read.
TEST(Start, KernelThatCannotRunIsRefused) {
  const std::string dir = testrun::scratch_dir();
  testrun::write_file(dir + "/a", "1\n");
  const std::string runs = kernels_run();  // as the refusal names them
  ASSERT_NE(runs, "");
  struct Ask {
    std::string program;
    std::vector<std::string> args;
  };
  const Ask asks[] = {{"takefield", {"1"}},
                      {"takefield", {"--version"}},
                      {"flipfields", {"0", "1"}},
                      {"flipfields", {}},
                      {"joinlines", {dir + "/a", dir + "/a"}}};
  for (const std::string name : {"no-such", "AVX2", " word"}) {
    const KernelForced forced(name);
    for (const Ask& ask : asks) {
      SCOPED_TRACE(ask.program + " with CSVFILTERS_KERNEL=" + name);
      auto r = testrun::run(testrun::program(ask.program), ask.args, "a,b\n");
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, ask.program + ": CSVFILTERS_KERNEL: no kernel is named \"" + name +
                           "\"; it runs " + runs + "\n");
      EXPECT_EQ(r.taken, 0);
    }
  }
}

TEST(Start, OnlyTheExactWordsFirstAreAsked) {
  // A word of the options' form that names none is refused; anything else keeps the lenient
  // column rule (text without digits is column 0).
  const std::string in = "a,b,c\n";
  for (const std::string& word : {"--HELP", "--help=1", "--versions"}) {
    SCOPED_TRACE(word);
    const auto r = testrun::run(testrun::program("takefield"), {word}, in);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(r.err.starts_with("takefield: \"" + word + "\" is not an option; ")) << r.err;
  }
  EXPECT_EQ(testrun::run(testrun::program("takefield"), {"-h"}, in).out, "a\r\n");
  EXPECT_EQ(testrun::run(testrun::program("flipfields"), {"-h", "2"}, in).out, "c,b,a\r\n");
  auto r = testrun::run(testrun::program("takefield"), {"1", "--help"}, in);
  EXPECT_EQ(r.out, "b\r\n");
  EXPECT_EQ(r.err, "takefield: ignoring \"--help\": input is read from standard input\n");
  if (!testrun::windows()) {
    EXPECT_EQ(testrun::run(testrun::program("takefield"), {"/?"}, in).out, "a\r\n");
  }
}

TEST(Start, JoinlinesUsageNamesTheReleaseVersion) {
  EXPECT_EQ(kJoinlinesUsage.substr(0, kJoinlinesUsage.find('\n')), "joinlines v" CSV_VERSION);
}

// takefield uses one argument and flipfields two; each one beyond gets its own line, in order,
// even an empty one. For joinlines three file names are three inputs, so no note is expected, and
// the lines of one field each join to 1,1,1.
TEST(Start, IgnoredArgumentsAreNotedOnStandardError) {
  const std::string dir = testrun::scratch_dir();
  testrun::write_file(dir + "/a", "1\n");
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string want;
    std::string err;
  } cases[] = {
      {"takefield",
       {"1", "orders.csv"},
       "b\n",
       "takefield: ignoring \"orders.csv\": input is read from standard input\n"},
      {"takefield",
       {"1", ""},
       "b\n",
       "takefield: ignoring \"\": input is read from standard input\n"},
      {"flipfields",
       {"0", "1", "x", "y z"},
       "b,a,c\n",
       "flipfields: ignoring \"x\": input is read from standard input\n"
       "flipfields: ignoring \"y z\": input is read from standard input\n"},
      {"flipfields", {"0", "1"}, "b,a,c\n", ""},
      {"joinlines", {dir + "/a", dir + "/a", dir + "/a"}, "1,1,1\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.back());
    auto r = testrun::run(testrun::program(c.name), c.args, "a,b,c\n");
    EXPECT_EQ(r.out, crlf(c.want));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 0);
  }
}

// All that is left to read from a pipe whose writers have ended.
std::string rest_of(int fd) {
  // The text asked for is one no program is expected to write, so read_until goes on to the end of
  // the pipe or for 5 seconds. The NUL is built with a count, because a literal starting with it
  // would convert to an empty string, which read_until matches at once.
  return testrun::read_until(fd, std::string(1, '\0') + "never", 5000);
}

TEST(Start, ColumnNumbersThatAreNotPlainAreNotedAsRead) {
  // The lenient reading stays; only its result is said, so that a habit of cut (-f3, -h)
  // does not pass unnoticed.
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string want;
    std::string err;
  } cases[] = {
      {"takefield", {"-f3"}, "a\n", "takefield: \"-f3\" is read as column 0\n"},
      {"takefield", {"-h"}, "a\n", "takefield: \"-h\" is read as column 0\n"},
      {"takefield",
       {"--", "2"},
       "a\n",
       "takefield: \"--\" is read as column 0\n"
       "takefield: ignoring \"2\": input is read from standard input\n"},
      {"takefield", {""}, "a\n", "takefield: \"\" is read as column 0\n"},
      {"takefield", {"1x"}, "b\n", "takefield: \"1x\" is read as column 1\n"},
      {"takefield", {" +2"}, "c\n", "takefield: \" +2\" is read as column 2\n"},
      {"takefield", {"4294967297"}, "b\n", "takefield: \"4294967297\" is read as column 1\n"},
      {"takefield",
       {"2147483648"},
       "\n",
       "takefield: \"2147483648\" is read as column -2147483648\n" +
           testrun::notes("takefield", testrun::no_column_note(-2147483648))},
      {"takefield", {"-"}, "a\n", "takefield: \"-\" is read as column 0\n"},
      // Plain numbers, within 32 bits, with or without a sign or leading zeros: no note but the
      // one of a column that no line has.
      {"takefield", {"2"}, "c\n", ""},
      {"takefield", {"+1"}, "b\n", ""},
      {"takefield", {"007"}, "\n", testrun::notes("takefield", testrun::no_column_note(7))},
      {"takefield", {"-0"}, "a\n", ""},
      {"takefield", {"-2147483648"}, "\n", testrun::notes("takefield", testrun::no_column_note(-2147483648))},
      {"takefield", {"2147483647"}, "\n", testrun::notes("takefield", testrun::no_column_note(2147483647))},
      {"flipfields", {"0", "2"}, "c,b,a\n", ""},
      {"flipfields",
       {"-f1", "x2"},
       "a,b,c\n",
       "flipfields: \"-f1\" is read as column 0\n"
       "flipfields: \"x2\" is read as column 0\n"},
      {"flipfields", {"2", "0x1"}, "c,b,a\n", "flipfields: \"0x1\" is read as column 0\n"},
      // File names are no column numbers.
      {"joinlines", {"-f3", "-h"}, "", ""},
  };
  const std::string dir = testrun::scratch_dir();
  testrun::write_file(dir + "/-f3", "a,b,c\n");
  testrun::write_file(dir + "/-h", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " \"" + c.args[0] + "\"");
    std::vector<std::string> args = c.args;
    if (c.name == "joinlines") {
      for (std::string& a : args) a = dir + "/" + a;
    }
    auto r = testrun::run(testrun::program(c.name), args, "a,b,c\n");
    EXPECT_EQ(r.out, crlf(c.name == "joinlines" ? "a,b,c,\n" : c.want));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Start, DataFromTheConsoleAfterAnIgnoredNameIsNoted) {
  if (!testrun::wine_starts_processes()) GTEST_SKIP() << "wine's console host cannot start";
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"takefield",
       {"1", "orders.csv"},
       "takefield: ignoring \"orders.csv\": input is read from standard input\n"
       "takefield: reading the data from the console; to read \"orders.csv\", put < before "
       "its name\n"},
      {"flipfields",
       {"0", "1", "a b", "c"},
       "flipfields: ignoring \"a b\": input is read from standard input\n"
       "flipfields: ignoring \"c\": input is read from standard input\n"
       "flipfields: reading the data from the console; to read \"a b\", put < before its "
       "name\n"},
      {"takefield", {"1"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.back());
    testrun::Pty pty;
    const int out = testrun::memfd_with("");
    int err[2];
    // Standard error is a pipe so that the note can be read while the program still waits for
    // input; standard output can be a memory file, since it is looked at after the end.
    ASSERT_EQ(pipe(err), 0);
    const int pid = testrun::spawn(testrun::program(c.name), c.args, pty.slave, out, err[1]);
    // While the test held a writing end of its own, rest_of would not see the end of the pipe
    // after the child is gone.
    close(err[1]);
    // The row without a note has an empty err, which matches before anything is read; there it is
    // rest_of further down that would show an unexpected note.
    EXPECT_EQ(testrun::read_until(err[0], c.err, 5000), c.err);
    EXPECT_TRUE(testrun::still_running(pid, 300)) << "it reads the terminal";
    if (testrun::windows()) {
      // Wine's console host gives no way to end typed input that the test could send.
      kill(pid, SIGKILL);
      testrun::wait_status(pid);
      close(err[0]);
      close(out);
      continue;
    }
    // A line, then the end of the typed input: Ctrl-D at a terminal.
    const std::string typed = std::string("a,b,c") + testrun::kEnter + "\x04";
    // Ctrl-D ends the input only at the start of a line, which is why it follows Enter: there it
    // makes the program's next read return 0.
    ASSERT_EQ(write(pty.master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    EXPECT_EQ(testrun::wait_status(pid), 0);
    EXPECT_EQ(testrun::slurp(out), c.name == "takefield" ? "b\r\n" : "b,a,c\r\n");
    EXPECT_EQ(rest_of(err[0]), "") << "no other note";
    close(err[0]);
    close(out);
  }
}

// The ways to the wait: each program's usage exit, and joinlines' failed open, with what
// each writes to standard output and, before any note of the wait, to standard error.
struct Wait {
  std::string name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
};

// Each program is listed without arguments, which leads to its usage text, and joinlines again
// with a file that cannot be opened. The tests below run the whole list, so they expect status 255
// from each entry.
std::vector<Wait> waits() {
  std::vector<Wait> w;
  for (const Program& p : kPrograms) w.push_back({p.name, {}, crlf(p.usage), ""});
  // The path is converted on Unix as well, where "Z:\nonexistent\a" is a single file name,
  // expected to be missing too.
  const std::string missing = testrun::windows_path("/nonexistent/a");
  w.push_back({"joinlines",
               {missing, "b"},
               crlf("Open error for " + missing + "\n"),
               "joinlines: cannot open " + missing + ": " +
                   testrun::reason("No such file or directory", "Path not found.") + "\n"});
  return w;
}

TEST(Start, WaitTakesOneByteOfAFileOrPipe) {
  // At 70000 bytes the input is larger than a 64 KiB block, so reading by the block would leave
  // taken far from 1.
  const std::string file(70000, 'x');
  for (const Wait& w : waits()) {
    SCOPED_TRACE(w.name + " with " + std::to_string(w.args.size()) + " arguments");
    // From a file: the offset that a later reader of the same input starts from.
    const struct {
      std::string in;
      // A CR LF at the start counts as one Enter, so both bytes are taken and the offset is 2.
      // With empty input nothing can be taken, and the wait ends with the same status.
      off_t taken;
    } files[] = {{file, 1}, {"\r\n" + file, 2}, {"", 0}};
    for (const auto& f : files) {
      auto r = testrun::run(testrun::program(w.name), w.args, f.in);
      EXPECT_EQ(r.out, w.out);
      EXPECT_EQ(r.err, w.err);
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.taken, f.taken) << "of " << f.in.size() << " bytes";
    }
    // From a pipe: what the next reader finds.
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(write(in[1], "abc", 3), 3);
    close(in[1]);
    const int null = open("/dev/null", O_WRONLY);
    const int pid = testrun::spawn(testrun::program(w.name), w.args, in[0], null, null);
    close(null);
    EXPECT_EQ(testrun::wait_status(pid), 255);
    char rest[8];
    EXPECT_EQ(std::string(rest, read(in[0], rest, sizeof rest)), "bc");
    close(in[0]);
  }
}

TEST(Start, WaitAtAConsoleWithOutputElsewhereSaysSo) {
  if (!testrun::wine_starts_processes()) GTEST_SKIP() << "wine's console host cannot start";
  for (const Wait& w : waits()) {
    SCOPED_TRACE(w.name + " with " + std::to_string(w.args.size()) + " arguments");
    testrun::Pty pty;
    const int out = testrun::memfd_with("");
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    const int pid = testrun::spawn(testrun::program(w.name), w.args, pty.slave, out, err[1]);
    close(err[1]);
    const std::string note = w.name + ": waiting for Enter (standard output is not the console)\n";
    EXPECT_EQ(testrun::read_until(err[0], w.err + note, 5000), w.err + note);
    EXPECT_TRUE(testrun::still_running(pid, 300)) << "it waits for Enter";
    // kEnter is an array with a closing NUL; the length 1 sends the CR alone.
    ASSERT_EQ(write(pty.master, testrun::kEnter, 1), 1);
    EXPECT_EQ(testrun::wait_status(pid), 255);
    EXPECT_EQ(testrun::slurp(out), w.out);
    close(err[0]);
    close(out);
  }
}

}  // namespace

namespace {

TEST(Start, WaitAtAConsoleAsksForEnterWhereItsTextDoesNot) {
  if (!testrun::wine_starts_processes()) GTEST_SKIP() << "wine's console host cannot start";
  for (const Wait& w : waits()) {
    SCOPED_TRACE(w.name + " with " + std::to_string(w.args.size()) + " arguments");
    testrun::Pty pty;
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    // Both input and output are the terminal here, so the usage text arrives at master. Standard
    // error goes to a pipe of its own, which keeps the notes apart from that text.
    const int pid = testrun::spawn(testrun::program(w.name), w.args, pty.slave, pty.slave, err[1]);
    close(err[1]);
    // If the text on the console already holds kKeyPrompt, no further note is expected; otherwise
    // a request to press Enter must appear on standard error.
    const bool prompted = w.out.find(csv::kKeyPrompt) != std::string::npos;
    const std::string want = w.err + (prompted ? "" : w.name + ": press Enter to end\n");
    EXPECT_EQ(testrun::read_until(err[0], want, prompted ? 300 : 5000), want);
    EXPECT_EQ(testrun::read_console(pty, w.out, 5000), w.out);
    EXPECT_TRUE(testrun::still_running(pid, 300)) << "it waits for Enter";
    ASSERT_EQ(write(pty.master, testrun::kEnter, 1), 1);
    EXPECT_EQ(testrun::wait_status(pid), 255);
    EXPECT_EQ(rest_of(err[0]), "") << "no other note";
    close(err[0]);
  }
}

}  // namespace

namespace {

TEST(Pipes, LinesOfAPausedInputLeaveBeforeItGoesOn) {
  // A writer that sends a line and waits for its output before the next, as a user of
  // `tail -f log.csv | takefield 2` does.
  const std::string dir = testrun::scratch_dir();
  testrun::write_file(dir + "/empty", "");
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string line;
    std::string want;
  } cases[] = {
      {"takefield", {"1"}, "a,b,c\n", "b\r\n"},
      {"flipfields", {"0", "2"}, "a,b,c\n", "c,b,a\r\n"},
      {"takefield", {"--quoted", "1"}, "a,\"b\nB\",c\n", "\"b\r\nB\"\r\n"},
      {"joinlines", {"/dev/stdin", dir + "/empty"}, "a,b\n", "a,b,\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args[0]);
    if (c.name == "joinlines" && testrun::windows()) continue;  // no /dev/stdin there
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const int null = open("/dev/null", O_WRONLY);
    const int pid = testrun::spawn(testrun::program(c.name), c.args, in[0], out[1], null);
    close(null);
    close(in[0]);
    close(out[1]);
    for (int i = 0; i < 3; i++) {
      ASSERT_EQ(write(in[1], c.line.data(), c.line.size()), static_cast<ssize_t>(c.line.size()));
      EXPECT_EQ(testrun::read_until(out[0], c.want, 5000), c.want) << "after line " << i + 1;
    }
    close(in[1]);
    EXPECT_EQ(testrun::wait_status(pid), 0);
    EXPECT_EQ(rest_of(out[0]), "");
    close(out[0]);
  }
}

#ifdef F_GETPIPE_SZ
TEST(Pipes, OutputPipeIsWidened) {
  // The widest pipe this system lets a process ask for, up to the 1 MiB asked.
  if (testrun::windows()) GTEST_SKIP() << "a Windows pipe's size is set by its maker";
  const int pipe_max = std::stoi(testrun::slurp(open("/proc/sys/fs/pipe-max-size", O_RDONLY)));
  const std::string dir = reads_files_dir();
  for (const Reads& run : testrun::rows_of_programs(kReads)) {
    SCOPED_TRACE(run.name);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const int in = testrun::memfd_with("a,b\nc,d\n");
    const int null = open("/dev/null", O_WRONLY);
    const int pid = testrun::spawn(testrun::program(run.name), args_in(run, dir), in, out[1], null);
    close(out[1]);
    close(in);
    close(null);
    EXPECT_EQ(testrun::wait_status(pid), 0);
    EXPECT_EQ(fcntl(out[0], F_GETPIPE_SZ), std::min(pipe_max, 1 << 20));
    close(out[0]);
  }
}
#endif

}  // namespace
