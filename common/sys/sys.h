// The operating-system calls beneath the text streams, and the help words that follow the
// system; the only code that differs by platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace sys {

// The most files open through open_read at once: joinlines' limit, which its message names
// and scripts may rely on. With standard input, the stream layer holds 48 input streams.
inline constexpr int kMaxOpenFiles = 47;

// Reads up to n bytes from fd; returns the count, 0 at the end of the data, -1 on failure.
std::ptrdiff_t read(int fd, char* buf, std::size_t n);

// Writes up to n bytes to fd; returns the count written (at least 1), or -1 on failure.
std::ptrdiff_t write(int fd, const char* buf, std::size_t n);

// Reads up to n bytes of the file fd from byte `at` on, so that threads may read one file at
// once; as read otherwise. On Linux its position stays as it is; on Windows it moves to the end
// of what was read, and a caller that reads on from the position puts it back (sys::seek).
std::ptrdiff_t read_at(int fd, char* buf, std::size_t n, std::int64_t at);

// Where fd is a regular file: its size, and in `at` the position it will next be read from.
// -1 for anything else (a pipe, a console, a device).
std::int64_t file_size(int fd, std::int64_t& at);

// Moves fd's position to `at`.
void seek(int fd, std::int64_t at);

// The processors this process may run on (in the fuzz harness, as its input chooses).
int processors();

// A lock, and a condition that threads wait on under one, of the system's own kind: the C++
// library's bring its exceptions' thread-local storage, and with it the dynamic loader, into
// a program linked statically. Each is readied once by its init call before use; neither holds
// anything to release once no thread uses it.
struct Lock {
  alignas(16) unsigned char state[64];
};
struct Condition {
  alignas(16) unsigned char state[64];
};
void init(Lock& lock);
void init(Condition& condition);
void lock(Lock& lock);
void unlock(Lock& lock);
// Lets go of the lock, which the caller holds, until the condition is woken (or, now and then,
// for no reason: callers wait in a loop), and takes it again.
void wait(Condition& condition, Lock& lock);
// Wakes the threads that wait on the condition.
void wake(Condition& condition);

// Starts a thread that runs body(arg); false where the system cannot start one.
bool start_thread(void (*body)(void*), void* arg, std::uintptr_t& thread);

// Waits for a thread from start_thread to end.
void join_thread(std::uintptr_t thread);

// Stops the calling thread, one from start_thread, for good, where it stands: it is never
// joined, and what it holds stays held until the process ends.
[[noreturn]] void end_thread();

// The program's arguments in the form that open_read takes: on Windows, read from the wide
// command line and converted to UTF-8, so that a name in any script opens; elsewhere argv as
// it is. Sets argc to their count.
char** arguments(int& argc, char** argv);

// The words of --help that follow the system's ways: the arguments that ask for it (on
// Windows also the system's own /?), the words after --help that name the others, and the
// words before and after the program's name in its line of the manual (a man page; on Windows
// a text file beside the program).
struct HelpWords {
  std::span<const std::string_view> asks;
  std::string_view also_asks;
  std::string_view manual_before;
  std::string_view manual_after;
};
extern const HelpWords kHelpWords;

// Opens a file for reading; returns its descriptor, or -1 when it cannot be read as a file.
// On Windows the path is UTF-8, and one too long for the classic limit of 260 characters
// opens in its full \\?\ form.
int open_read(const char* path);

// The bytes that show an argument in output. On Windows: the bytes of the ANSI code page
// where it has every character of the name (exact is then true), else its UTF-8 (exact
// false). Elsewhere the argument's own bytes.
std::string_view shown_name(const char* name, bool& exact);

// Writes UTF-8 text to a console in its exact characters; false where fd is no console that
// takes characters (the caller then writes bytes).
bool write_console_text(int fd, std::string_view text);

// Releases a descriptor taken by open_read.
void close(int fd);

// Tells whether fd is a console (a terminal), as opposed to a file, pipe or device.
bool is_console(int fd);

// Tells whether fd is a pipe, and where it is, asks the system to let it hold `bytes` (nothing
// is lost where it refuses): a reader that wakes then finds more to take at once.
bool widen_pipe(int fd, std::size_t bytes);

// The error code of the last failed call above in the calling thread.
int last_error();

// Tells whether an error code means the reader of a pipe has gone.
bool is_broken_pipe(int err);

// The system's text for an error code.
const char* error_text(int err);

// The status of every failure: -1, which reaches the caller with all bits set (255 on Linux,
// 4294967295 on Windows, whose cmd shows it as -1).
inline constexpr int kFailure = -1;

// Ends the process with the status; -1 reaches the caller with all bits set.
[[noreturn]] void exit(int status);

}  // namespace sys
