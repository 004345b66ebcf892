// Process plumbing for the end-to-end tests.
#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "fuzz/model.h"
#include "gtest/gtest.h"
#include "programs.h"

namespace testrun {

namespace {

// Starts program with in, out and err as its descriptors 0, 1 and 2 and returns its pid, which the
// caller must reap, as wait_status does. A negative descriptor leaves that stream closed, and an
// empty dir keeps the current directory. Only a failed fork throws; a failure in the child shows
// up as exit status 127.
int spawn_in(const std::string& program, const std::vector<std::string>& args, int in, int out,
             int err, const std::string& dir) {
  const std::vector<std::string> words = command(program, args);
  // argv points into the strings of words, so words must stay alive and unchanged until execvp.
  // Both are built before fork, which leaves the child no memory to allocate.
  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // An ignored signal stays ignored across exec, and run_piped ignores SIGPIPE in this process,
    // so without this the program would inherit that.
    signal(SIGPIPE, SIG_DFL);
    // The duplicates must be made before close_range below closes the descriptors they come from.
    if ((in >= 0 && dup2(in, 0) < 0) || (out >= 0 && dup2(out, 1) < 0) ||
        (err >= 0 && dup2(err, 2) < 0))
      _exit(127);
    if (in < 0) close(0);
    if (out < 0) close(1);
    close_range(3, ~0u, 0);  // the test's other descriptors would keep pipes open
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

// Returns the whole file from its start, wherever the offset stands. The rewind is needed because
// a child that wrote through an inherited descriptor moved the offset shared with this process.
// The descriptor stays open.
std::string slurp(int fd) {
  lseek(fd, 0, SEEK_SET);
  std::string s;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) s.append(buf, n);
  return s;
}

// Makes an in-memory file holding bytes, which the caller closes. Called with an empty string, it
// gives an empty file that can collect a program's output.
int memfd_with(const std::string& bytes) {
  int fd = memfd_create("stream", 0);
  if (fd < 0) throw std::runtime_error("memfd_create");
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("write memfd");
    done += n;
  }
  // The child shares this offset, so without the rewind it would find its input already at the
  // end.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

int spawn(const std::string& program, const std::vector<std::string>& args, int in, int out,
          int err) {
  return spawn_in(program, args, in, out, err, "");
}

// Reaps the child, so it can be called once for each pid. A normal exit gives the exit code; death
// by a signal gives 128 plus its number, so SIGKILL (9) gives 137.
int wait_status(int pid) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid");
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Checks about every 10 ms and returns false as soon as the child has ended, or true once ms
// milliseconds have passed. WNOWAIT leaves an ended child unreaped, so wait_status still works
// afterwards.
bool still_running(int pid, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    // With WNOHANG, waitid also returns 0 when nothing has ended; the zeroed si_pid then differs
    // from pid and tells the two cases apart.
    siginfo_t info{};
    if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// All three streams are in-memory files, so the program can never block on a full pipe and the
// output can be read after it ends.
Result run(const std::string& program, const std::vector<std::string>& args,
           const std::string& input, const std::string& dir) {
  int in = memfd_with(input);
  int out = memfd_with("");
  int err = memfd_with("");
  int pid = spawn_in(program, args, in, out, err, dir);
  // Braced initializers are evaluated left to right, so the offset is taken after the program has
  // ended. As the child shares it, it shows where the program left its input.
  Result r{"", "", wait_status(pid), static_cast<std::int64_t>(lseek(in, 0, SEEK_CUR))};
  r.out = slurp(out);
  r.err = slurp(err);
  close(in);
  close(out);
  close(err);
  return r;
}

Result run_piped(const std::string& program, const std::vector<std::string>& args,
                 const std::string& input) {
  int in[2];
  if (pipe(in) != 0) throw std::runtime_error("pipe failed");
  int out = memfd_with("");
  int err = memfd_with("");
  int pid = spawn_in(program, args, in[0], out, err, "");
  // With this copy open, the pipe would still have a reader after the program ended, and the
  // feeder could block forever on a full pipe.
  close(in[0]);
  // A program that stops early leaves the rest unwritten: its writes then fail, and end.
  signal(SIGPIPE, SIG_IGN);
  // Writing happens in a thread because input may exceed what the pipe holds, while this thread
  // waits for the program.
  std::thread feeder([&] {
    for (std::size_t at = 0; at < input.size();) {
      const ssize_t n = write(in[1], input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    // The child closed its own copy of this end in close_range, so this close is what gives the
    // program end of input.
    close(in[1]);
  });
  Result r{"", "", wait_status(pid)};
  feeder.join();
  r.out = slurp(out);
  r.err = slurp(err);
  close(out);
  close(err);
  return r;
}

// Puts the program's name before each line: for name "x", "a\nb" becomes "x: a\nx: b\n". Empty
// lines gives an empty string, and a final newline adds no extra note.
std::string notes(const std::string& name, const std::string& lines) {
  std::string err;
  for (std::size_t at = 0; at < lines.size();) {
    // Without a further newline, find returns npos, the largest value, and min turns it into the
    // end of the text.
    const std::size_t lf = std::min(lines.find('\n', at), lines.size());
    err += name + ": " + lines.substr(at, lf - at) + "\n";
    at = lf + 1;
  }
  return err;
}

std::string no_column_note(std::int64_t column) {
  return "no line had column " + std::to_string(column) + " (columns count from 0)";
}

std::string nul_note(std::uint64_t line) {
  return "a NUL ended the text of line " + std::to_string(line) +
         "; UTF-16 text (what spreadsheets save as \"Unicode text\") has one in every "
         "character, and is read so";
}

std::string inner_quote_note(std::uint64_t line) {
  return "the quote inside a field on line " + std::to_string(line) +
         " opened a quoted run; other CSV readers take such a quote as a character";
}

std::string plain_quote_note(std::uint64_t line, const std::string& words) {
  return "a field begins with a double quote on line " + std::to_string(line) + "; " + words +
         " inside quotes were read as separators (--quoted reads them as CSV)";
}

void expect_cases(const std::string& program, const std::vector<Case>& cases) {
  // For "/b/takefield.exe" with suffix ".exe" this leaves "takefield", the name that notes puts
  // before each message.
  std::string name = program.substr(program.rfind('/') + 1);
  name = name.substr(0, name.size() - std::string_view(CSV_EXE_SUFFIX).size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Result r = run(program, c.args, c.in);
    const std::string want = crlf(c.want);
    if (r.out.size() + want.size() < 20000) {
      EXPECT_EQ(r.out, want);
    } else {
      // gtest's diff of long strings takes time and memory that grow with their product.
      const auto part = std::mismatch(r.out.begin(), r.out.end(), want.begin(), want.end());
      EXPECT_TRUE(r.out == want) << r.out.size() << " bytes, " << want.size()
                                 << " wanted; they part at " << (part.first - r.out.begin());
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, notes(name, c.err));
  }
}

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

// The fixed seed gives the same lines on every call: 12 rounds of lengths 0 to 150, 1812 lines in
// all.
std::vector<std::string> scan_lines() {
  std::vector<std::string> lines;
  std::uint32_t seed = 7;
  for (int round = 0; round < 12; round++) {
    for (std::size_t len = 0; len <= 150; len++) {
      std::string line;
      for (std::size_t i = 0; i < len; i++) {
        seed = seed * 1103515245 + 12345;
        // The low bits of such a generator repeat after short periods, so the value comes from
        // bits 16 to 21. Of its 64 values, 12 give a comma, one a NUL, one a carriage return and
        // 50 a letter.
        const std::uint32_t r = (seed >> 16) % 64;
        line += r < 12 ? ',' : r == 12 ? '\0' : r == 13 ? '\r' : static_cast<char>('a' + r % 26);
      }
      lines.push_back(line);
    }
  }
  return lines;
}

std::string line_text(const std::string& line) {
  return std::string(model::before_nul(model::text_of(line)));
}

std::vector<std::string> fields_of(const std::string& line) {
  const std::string text = line_text(line);
  std::vector<std::string> fields;
  for (std::int64_t k = 0; auto field = model::field(text, k); k++) fields.emplace_back(*field);
  return fields;
}

// Puts a carriage return before every newline, even one that already has it: "a\r\n" becomes
// "a\r\r\n".
std::string crlf(std::string_view text) {
  std::string s;
  for (char c : text) {
    if (c == '\n') s += '\r';
    s += c;
  }
  return s;
}

std::string program(const std::string& name) {
  return std::string(CSV_BIN_DIR) + "/" + name + CSV_EXE_SUFFIX;
}

std::vector<std::string> programs() {
  std::vector<std::string> names;
  for (const ProgramTexts& p : kPrograms) names.emplace_back(p.name);
  return names;
}

std::string reason(const std::string& linux_text, const std::string& windows_text) {
  return windows() ? windows_text : linux_text;
}

bool windows() {
  return std::string_view(CSV_EXE_SUFFIX) == ".exe";
}

bool wine_starts_processes() {
  return !CSV_LAUNCHER_EMULATED;
}

bool threads_run() {
  return !CSV_LAUNCHER_EMULATED;
}

const std::string& launcher() {
  static const std::string name = CSV_LAUNCHER;
  return name;
}

// Only programs under CSV_BIN_DIR get the launcher in front; any other command runs directly.
std::vector<std::string> command(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  if (!launcher().empty() && program.starts_with(CSV_BIN_DIR "/")) words.push_back(launcher());
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

std::string windows_path(const std::string& path) {
  std::string p = "Z:" + path;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

std::string scratch_dir() {
  char templ[] = "/tmp/csvtest.XXXXXX";
  if (mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp");
  return templ;
}

void write_file(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("open " + path);
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("write " + path);
    done += n;
  }
  close(fd);
}

Pty::Pty() {
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
  termios t;
  tcgetattr(slave, &t);
  // With output processing on, the terminal could turn each "\n" the program writes into "\r\n".
  t.c_oflag &= ~OPOST;
  // With echo on, whatever a test types into master would come back mixed with the program's
  // output.
  t.c_lflag &= ~ECHO;
  tcsetattr(slave, TCSANOW, &t);
}

Pty::~Pty() {
  close(master);
  if (slave >= 0) close(slave);
}

namespace {

// Reads from fd until the text that shown() makes of what was read ends with want, or until
// ms milliseconds have passed; returns that text.
template <typename Show>
std::string read_shown(int fd, const std::string& want, int ms, Show shown) {
  // The raw bytes are kept and shown afresh after each read, so a control sequence split between
  // two reads is still recognised once complete. An empty want returns at once.
  std::string got;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!shown(got).ends_with(want)) {
    // The time left is computed anew each round, so ms limits the whole wait and not each read.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, n);
  }
  return shown(got);
}

// The text without its complete control sequences: ESC [, parameters, then a final byte. A
// move of the cursor to the right (ESC [ n C), which the console host draws in place of
// spaces, is shown as the spaces.
std::string without_controls(const std::string& raw) {
  std::string text;
  for (std::size_t i = 0; i < raw.size(); i++) {
    if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
      std::size_t k = i + 2;
      while (k < raw.size() && !(raw[k] >= 0x40 && raw[k] <= 0x7e)) k++;
      // An unfinished sequence is kept as text, starting with its ESC. For a finished one, "a",
      // ESC, "[3Cb" gives "a", three spaces and "b"; without a number, C gives one space.
      if (k < raw.size()) {
        if (raw[k] == 'C')
          text.append(k > i + 2 ? std::stoul(raw.substr(i + 2, k - i - 2)) : 1, ' ');
        i = k;
        continue;
      }
    }
    text += raw[i];
  }
  return text;
}

}  // namespace

std::string read_until(int fd, const std::string& want, int ms) {
  // The explicit return type hands back a reference; a plain lambda would copy all the text on
  // each check.
  return read_shown(fd, want, ms, [](const std::string& got) -> const std::string& { return got; });
}

std::string read_console(const Pty& pty, const std::string& want, int ms) {
  if (launcher().empty()) return read_until(pty.master, want, ms);
  return read_shown(pty.master, want, ms, without_controls);
}

}  // namespace testrun

namespace {

// Where CSVFILTERS_KERNEL names a kernel (the tests run once for each kernel of the build), and
// this machine cannot run it, the programs refuse to start: the test program then ends at
// once with status 77, which CTest reports as Skipped. (A skip in a global environment would
// leave every test counted as passed.)
class KernelCheck : public testing::Environment {
 public:
  void SetUp() override {
    const char* name = std::getenv("CSVFILTERS_KERNEL");
    if (name == nullptr || *name == '\0') return;
    const testrun::Result r = testrun::run(testrun::program("takefield"), {"--version"}, "");
    if (r.status != 255) return;
    std::printf("skipped: this machine cannot run the kernel: %s", r.err.c_str());
    // _Exit does not flush stdio buffers, so the message could be lost without this.
    std::fflush(stdout);
    std::_Exit(77);
  }
};

// Initialising this object registers the check before main runs the tests. GoogleTest takes
// ownership of the environment, so it must not be deleted here.
const testing::Environment* const kernel_check = testing::AddGlobalTestEnvironment(new KernelCheck);

}  // namespace
