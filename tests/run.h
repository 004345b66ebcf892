// Runs a built program as a user does: arguments, bytes on standard input, and what comes
// back on standard output and standard error with the exit status.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace testrun {

struct Result {
  std::string out;
  std::string err;
  int status;               // the exit status, or 128 + the signal that ended the process
  std::int64_t taken = -1;  // the bytes of standard input read, where run() gave it
};

// One end-to-end case: a program's arguments, its input, and the output it must write.
struct Case {
  const char* why;
  std::vector<std::string> args;
  std::string in;
  std::string want;      // with LF line ends; the programs write CR LF
  std::string err = {};  // the notes on standard error, each after "NAME: ", LF between them
};

// The lines of `lines` (LF between them), each after "NAME: " and with its LF, as the notes of
// standard error.
std::string notes(const std::string& name, const std::string& lines);

// The notes of an input read to its end, after "NAME: ": no line had the column; a NUL ended
// the text of the line; a quote inside a field on the line opened a quoted run.
std::string no_column_note(std::int64_t column);
std::string nul_note(std::uint64_t line);
std::string inner_quote_note(std::uint64_t line);
// A field begins with a quote on the line, in a plain reading with the separator that `words`
// name ("commas", "TABs", "';'").
std::string plain_quote_note(std::uint64_t line, const std::string& words = "commas");

// Runs each case; expects its output, status 0 and its notes on standard error.
void expect_cases(const std::string& program, const std::vector<Case>& cases);

// s written n times.
std::string repeat(const std::string& s, int n);

// Lines (without their LF) of every length from 0 to 150, twelve times over, of letters with
// a comma every few bytes and now and then a NUL or a CR: with them, fields, line ends and
// NULs fall at every offset of the programs' 64-byte scan windows, and some lines cross their
// 64 KiB input blocks.
std::vector<std::string> scan_lines();

// The text that the programs see of a line: its CRs dropped, up to its first NUL.
std::string line_text(const std::string& line);

// The fields of a line's text.
std::vector<std::string> fields_of(const std::string& line);

// Runs program with args in dir (the current directory when empty), stdin a file holding
// input, which tells how much of it the program read.
Result run(const std::string& program, const std::vector<std::string>& args,
           const std::string& input, const std::string& dir = "");

// The same with standard input a pipe, fed the input as fast as it is read.
Result run_piped(const std::string& program, const std::vector<std::string>& args,
                 const std::string& input);

// A file in memory holding bytes, positioned at its start, to serve as a standard stream.
int memfd_with(const std::string& bytes);

// Starts program with the given descriptors as its standard streams; returns its pid.
int spawn(const std::string& program, const std::vector<std::string>& args, int in, int out,
          int err);

// Waits for pid and returns its status as Result::status does.
int wait_status(int pid);

// Tells whether pid is still running after waiting up to ms milliseconds for it to end.
bool still_running(int pid, int ms);

// The text with every LF turned into CR LF, as the programs write it.
std::string crlf(std::string_view text);

// The path of a built program, by name.
std::string program(const std::string& name);

// The names of the programs in the order of the build's list (cmake/Programs.cmake, through
// programs.h).
std::vector<std::string> programs();

// The rows of a test's table that has a row for each program (each with its name), in the
// order of programs(): a program without a row, or a row that names no program, fails the
// test.
template <class Row, std::size_t N>
std::vector<Row> rows_of_programs(const Row (&rows)[N]) {
  const std::vector<std::string> names = programs();
  std::vector<Row> in_order;
  for (const std::string& name : names) {
    const auto row = std::find_if(std::begin(rows), std::end(rows),
                                  [&](const Row& r) { return r.name == name; });
    if (row == std::end(rows)) {
      ADD_FAILURE() << name << " has no row in this table";
    } else {
      in_order.push_back(*row);
    }
  }
  for (const Row& r : rows) {
    if (std::find(names.begin(), names.end(), r.name) == names.end())
      ADD_FAILURE() << "a row for " << r.name << ", which is no program of the build";
  }
  return in_order;
}

// Whether the programs under test are Windows executables (the build gives them an .exe
// suffix); the system's error texts then are Windows's.
bool windows();

// The command that runs the programs under test (wine for the Windows build), empty when they
// run directly. spawn and run put it before the path of any program from program().
const std::string& launcher();

// Whether a Windows program under wine can start processes of its own. On the 32-bit route
// under qemu-i386 (where the kernel runs no 32-bit code) it cannot: qemu-user runs only the
// process it started. Wine's console host and cmd's programs are such processes, so the
// tests that need them are skipped there.
bool wine_starts_processes();

// Whether the programs under test can walk with several threads: not on the 32-bit route
// under qemu-i386, where a process of wine's crashes once two of its threads run at once.
bool threads_run();

// The words that start program with args: the launcher first where it applies.
std::vector<std::string> command(const std::string& program, const std::vector<std::string>& args);

// The system's text for a failure the tests provoke: Linux's, or the one that wine's message
// table gives for the Windows build (Windows itself words some of them otherwise).
std::string reason(const std::string& linux_text, const std::string& windows_text);

// The Windows path of a Unix one under wine, whose drive Z: is the Unix root.
std::string windows_path(const std::string& path);

// A fresh empty directory for fixture files.
std::string scratch_dir();

// All that a file holds, read from its start.
std::string slurp(int fd);

// Writes a file.
void write_file(const std::string& path, const std::string& bytes);

}  // namespace testrun

namespace testrun {

// A pseudo-terminal in its default line mode for input, with output passed unchanged, so
// that what a program writes arrives byte for byte at the master side.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty();
  ~Pty();
};

// Reads from fd until what was read ends with want, or until ms milliseconds have passed.
std::string read_until(int fd, const std::string& want, int ms);

// Reads what a program wrote to the console on pty as read_until does. Under wine the
// program's console is wine's console host, which draws it on the terminal and adds
// control sequences of its own (hiding and showing the cursor): those are left out.
std::string read_console(const Pty& pty, const std::string& want, int ms);

// What the Enter key sends: CR, which the line discipline of the terminal turns into LF.
inline constexpr char kEnter[] = "\r";

}  // namespace testrun
