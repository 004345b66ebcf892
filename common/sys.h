// The operating-system calls beneath the text streams; the only code that differs by platform.
#pragma once

#include <cstddef>

namespace sys {

// Reads up to n bytes from fd; returns the count, 0 at the end of the data, -1 on failure.
std::ptrdiff_t read(int fd, char* buf, std::size_t n);

// Writes up to n bytes to fd; returns the count written (at least 1), or -1 on failure.
std::ptrdiff_t write(int fd, const char* buf, std::size_t n);

// Opens a file for reading; returns its descriptor, or -1 when it cannot be read as a file.
int open_read(const char* path);

// Releases a descriptor taken by open_read.
void close(int fd);

// Tells whether fd is a console (a terminal), as opposed to a file, pipe or device.
bool is_console(int fd);

// The error code of the last failed call above.
int last_error();

// Tells whether an error code means the reader of a pipe has gone.
bool is_broken_pipe(int err);

// The system's text for an error code.
const char* error_text(int err);

// Ends the process with the status; -1 reaches the caller with all bits set.
[[noreturn]] void exit(int status);

}  // namespace sys
