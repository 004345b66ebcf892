// Standard output as text: every LF leaves as CR LF. Bytes are stored straight into the
// stream's buffer by the caller (out_room, then out_done) or written through put_run and
// put_string; a console gets them at once, a file or pipe once a block has gathered.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace textio {

// The buffer is written out once it holds this much: a write then costs little next to the
// work that filled it, and the buffer's memory is seldom all touched.
inline constexpr std::size_t kWrite = 64 * 1024;
// Into a pipe, larger writes, into a pipe that holds more (where the system lets it): each
// switch to the reader then moves more bytes, which is what bounds the speed there (sizes
// measured in docs/performance.md).
inline constexpr std::size_t kPipeWrite = 192 * 1024;
inline constexpr std::size_t kPipeSize = 1024 * 1024;
// The most that out_room gives at once: a block of input lines (kBuffer, 128 KiB) written
// twice as long.
inline constexpr std::size_t kOutRoom = 4 * kWrite;
// A wild copy may write this far past the end of its run; out_room leaves that much spare.
inline constexpr std::size_t kCopySlack = 64;

// Standard output (descriptor 1), as each thread writes it. All zero until its first write
// sets it up, so that the stream takes no room in the program file.
struct OutStream {
  char* buf = nullptr;   // where the held bytes start
  char* pos = nullptr;   // the next free byte of buf
  char* end = nullptr;   // the end of the room that out_room gives; pos until set up
  char* full = nullptr;  // once pos reaches it, the buffer is written out; pos until set up
  bool ready = false;
  bool console = false;  // a console holds nothing: what is stored leaves at once
  // Where set (a worker of a threaded walk), takes the held bytes [buf, pos) in place of a
  // write to standard output, and leaves pos at buf.
  void (*hand_on)(OutStream&) = nullptr;
  // Where set, ends the program with a fatal error and its message (empty: none) as one
  // thread would end it, in place of writing the message and exiting, and never returns: the
  // error of a worker's chunk is raised at that chunk's turn, after the output before it (and
  // not at all where a chunk before it ended the output).
  void (*fail)(OutStream&, std::initializer_list<std::string_view> message) = nullptr;
};

// The room of the main thread's buffer: pages past what is used are never touched.
inline constexpr std::size_t kOutBuffer = kPipeWrite + kOutRoom + kCopySlack;

extern thread_local OutStream std_out;

// The calling thread's standard output, for the inline paths below. Not inlined itself, so
// that a walk keeps no register for the thread's address across its loop of lines.
[[gnu::noinline]] OutStream& out_stream();

// Makes room in standard output's buffer where the inline path of out_room cannot.
char* out_room_slow(std::size_t n);

// Where n bytes (at most kOutRoom) may be stored into standard output's buffer, with
// kCopySlack more to spare; they belong to the output once out_done is given their end.
inline char* out_room(std::size_t n) {
  OutStream& s = out_stream();
  const bool fits = s.pos < s.full && n + kCopySlack <= static_cast<std::size_t>(s.end - s.pos);
  return fits ? s.pos : out_room_slow(n);
}

// Writes a message of this layer's on standard error: the parts, and an LF. It starts as a
// plain writer of them; a program sets its own, which puts its name first and writes the
// line at once (csv::set_program_name), as a FILE holds its write function.
extern void (*report)(std::initializer_list<std::string_view> parts);

// Writes n bytes to standard error, at once where the system takes them so. A write that fails
// is given up: there is nowhere left to report it.
void write_err(const char* p, std::size_t n);

// Writes all output held for standard output; a failed write ends the program with
// "NAME: cannot write output: REASON" (nothing where the reader of a pipe has gone) and
// status -1.
void flush_out();

// Writes all held output, then the message (where it is not empty) through `report`, and
// ends the program with status -1; in a worker of a threaded walk, as
// OutStream::fail says.
[[noreturn]] void fail_out(std::initializer_list<std::string_view> message);

// Writes n bytes straight to standard output, past anything held; a failure ends the program
// as in flush_out.
void write_out(const char* p, std::size_t n);

// Hands the bytes stored up to p to the output; at a console they leave at once.
inline void out_done(char* p) {
  OutStream& s = out_stream();
  s.pos = p;
  if (s.console) flush_out();
}

// Where set (--lf), every LF of the data leaves as LF alone; texts (usage, help) and messages
// keep CR LF.
extern bool data_lf;

// Stores the line end that an LF leaves as at p, CR LF, or with kLf the LF alone; returns the
// place after it. The data's walks are built for each, so that the default pays nothing.
template <bool kLf = false>
inline char* store_line_end(char* p) {
  if constexpr (kLf) {
    *p = '\n';
    return p + 1;
  }
  std::memcpy(p, "\r\n", 2);
  return p + 2;
}

// Copies n bytes from src to dst in moves of 32 bytes, kFirst bytes of them at once (the
// length the caller expects most runs to fit). It is wild: the last move may read and write
// up to kFirst - 1 bytes past the run (kFirst when n is 0), so src must be padded (an input
// block is) and dst must have kCopySlack bytes to spare (out_room's room has):
//
//   n = 40, kFirst = 32:  |<--- move --->|<--- move --->|
//                         |<------ run ------->|........|  24 bytes past the run
template <std::size_t kFirst = 32>
inline char* wild_copy(char* dst, const char* src, std::size_t n) {
  static_assert(kFirst % 32 == 0 && kFirst <= kCopySlack);
  // One move each where the code runs with AVX (memcpy's expansion would take two).
  // (A typedef, as clang keeps the alignment of 32 for an alias declared with using.)
  typedef char Move __attribute__((vector_size(32), aligned(1)));
  auto move = [](char* to, const char* from) {
    *reinterpret_cast<Move*>(to) = *reinterpret_cast<const Move*>(from);
  };
  for (std::size_t i = 0; i < kFirst; i += 32) move(dst + i, src + i);
  for (std::size_t i = kFirst; i < n; i += 32) move(dst + i, src + i);
  return dst + n;
}

// Turns each LF of [from, to) into the CR LF that it leaves as, moving the bytes after it up;
// returns the new end. The room after `to` must hold a byte for each LF.
char* expand_lfs(char* from, char* to);

// Writes a run of bytes to standard output as they stand (an LF as LF), of any length.
void put_run(const char* p, std::size_t n);

// Writes a string to standard output; each LF leaves as CR LF.
void put_string(std::string_view text);

// Writes bytes of the data to standard output; each LF leaves as the data's line end (see
// data_lf).
void put_data(std::string_view data);

// Writes a name taken from the arguments to standard output as the system shows it (see
// sys::shown_name): at a console, a name that the ANSI code page cannot show goes out in its
// exact characters.
void put_name(const char* name);

// The bytes that show a name from the arguments in a message.
std::string_view shown_name(const char* name);

// Puts standard output back as a new process finds it, unused, so that a harness can run a
// program's main many times in one process.
void reset_out();

}  // namespace textio
