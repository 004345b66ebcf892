// Text streams over raw descriptors: on the way in every CR is dropped and the first Ctrl-Z
// ends the data; on the way out every LF leaves as CR LF. Both sides are a fixed buffer with
// cursors; the one-byte paths are inline and everything else is out of line.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "scan.h"
#include "sys.h"

namespace textio {

// Data moves in 64 KiB blocks: system calls then cost little next to the scanning, and a
// block still fits the L2 cache.
inline constexpr std::size_t kBlock = 64 * 1024;

struct InStream {
  int fd = 0;
  char* pos = nullptr;    // next byte to deliver
  char* end = nullptr;    // end of the bytes ready in buf
  bool drained = false;   // the source has given its last byte: no further read is made
  bool eof = false;       // sticky: a read found no further character
  int error = 0;          // sticky: the system's code for a failed read, 0 while none failed
  std::size_t taken = 0;  // characters the last line read took, also when it failed
  char buf[kBlock + kWindowPad];  // the pad lets a scan by window read past the data
};

// Standard output (descriptor 1). All zero until its first write sets it up, so that the
// stream and its buffer take no room in the program file.
struct OutStream {
  char* pos = nullptr;  // next free byte in buf
  char* end = nullptr;  // where the inline paths stop; equals pos until the stream is set up
  bool ready = false;
  bool console = false;  // a console holds nothing: every write leaves at once
  char buf[kBlock];
};

extern InStream std_in;
extern OutStream std_out;

// Fills s.buf with the next block of text; false, with the end-of-file indicator set, when the
// source has no further character.
bool refill(InStream& s);

// The line read's general case: refills, pieces split across blocks, end of data, failures.
std::size_t read_line_slow(InStream& s, char* buf, std::size_t n);

// Reads one line into buf of capacity n (n >= 2): at most n - 1 characters, stopping after an
// LF, which is stored, then a NUL (what buf holds between the NUL and n is unspecified).
// Returns the number of characters stored; 0 when none was taken (buf untouched) or when the
// read ended with the error indicator set.
inline std::size_t read_line(InStream& s, char* buf, std::size_t n) {
  assert(n >= 2);
  // Most lines lie whole in the block and fit the buffer: one pass that copies and searches.
  const std::size_t avail = s.end - s.pos;
  const std::size_t len = copy_through('\n', s.pos, buf, avail < n - 1 ? avail : n - 1);
  if (len == 0) return read_line_slow(s, buf, n);
  buf[len] = '\0';
  s.pos += len;
  s.taken = len;
  return len;
}

// Reads one line as read_line does, copying only where it must: a line that lies whole in the
// block and fits n - 1 characters is returned where it lies (valid until the next read); any
// other piece is read into buf as read_line reads it. Returns an empty view where read_line
// returns 0.
inline std::string_view read_line_view(InStream& s, char* buf, std::size_t n) {
  assert(n >= 2);
  const std::size_t avail = s.end - s.pos;
  const char* limit = s.pos + (avail < n - 1 ? avail : n - 1);
  const char* lf = find_any<'\n'>(s.pos, limit);
  if (lf == limit) return {buf, read_line_slow(s, buf, n)};
  const std::string_view line(s.pos, lf + 1 - s.pos);
  s.pos += line.size();
  s.taken = line.size();
  return line;
}

// The end of the lines that lie whole in the input block, LF included: the bytes from s.pos to
// it may be read where they lie (s.pos itself when no LF is in the block). A reader that takes
// them moves s.pos there.
inline char* whole_lines_end(InStream& s) {
  char* const last_lf = find_last_lf(s.pos, s.end);
  return last_lf != nullptr ? last_lf + 1 : s.pos;
}

// Reads one character; -1 when there is none.
inline int read_char(InStream& s) {
  if (s.pos == s.end && !refill(s)) return -1;
  return static_cast<unsigned char>(*s.pos++);
}

// Opens a named file as a text input stream; nullptr when it cannot be opened, when it is
// a directory, or when all streams are in use (the error code then says which).
InStream* open_in(const char* path);

// Closes a stream from open_in and frees its place.
void close_in(InStream* s);

// The byte that input drops everywhere and that output puts before every LF.
inline constexpr char kCr = 13;

// Stores the line end that an LF leaves as, CR LF, at p; returns the place after it.
inline char* store_line_end(char* p) {
  p[0] = kCr;
  p[1] = '\n';
  return p + 2;
}

// Writes c to standard output when the inline path cannot: a full buffer, a console.
void put_slow(char c);

// Writes one character to standard output; an LF leaves as CR LF.
inline void put_char(char c) {
  OutStream& s = std_out;
  if (c != '\n') {
    if (s.pos < s.end) {
      *s.pos++ = c;
      return;
    }
  } else if (s.end - s.pos >= 2) {
    s.pos = store_line_end(s.pos);
    return;
  }
  put_slow(c);
}

// Writes a run of bytes that holds no LF when the inline path cannot.
void put_run_slow(const char* p, std::size_t n);

// Writes a run of bytes that holds no LF to standard output.
inline void put_run(const char* p, std::size_t n) {
  OutStream& s = std_out;
  if (n <= static_cast<std::size_t>(s.end - s.pos)) {
    copy_short(s.pos, p, n);
    s.pos += n;
  } else {
    put_run_slow(p, n);
  }
}

// Where a line of up to n bytes and its line end can be stored straight into standard
// output's buffer, with copy_over's room to spare; nullptr when the line must be written with
// put_run and put_char (a full buffer, a console). The line is ended with end_line.
inline char* line_space(std::size_t n) {
  OutStream& s = std_out;
  return n + 2 + kOverCopy <= static_cast<std::size_t>(s.end - s.pos) ? s.pos : nullptr;
}

// Ends the line stored from line_space's place up to p: puts its line end, and the buffer
// takes it.
inline void end_line(char* p) {
  std_out.pos = store_line_end(p);
}

// Writes a string to standard output; one longer than the buffer goes out directly.
void put_string(std::string_view text);

// Writes a name taken from the arguments to standard output as the system shows it (see
// sys::shown_name): at a console, a name that the ANSI code page cannot show goes out in its
// exact characters.
void put_name(const char* name);

// The bytes that show a name from the arguments in a message.
std::string_view shown_name(const char* name);

// Writes all output held for standard output; a failed write ends the program.
void flush_out();

// Puts the streams back as a new process finds them (standard input and output unused, no
// file open), so that a harness can run a program's main many times in one process.
void reset_streams();

}  // namespace textio
