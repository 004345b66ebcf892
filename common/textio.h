// Text streams over raw descriptors: on the way in every CR is dropped and the first Ctrl-Z
// ends the data; on the way out every LF leaves as CR LF. Input comes as blocks of whole
// lines with an index of their commas and LFs; output is stored straight into a buffer.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "scan.h"
#include "sys.h"

namespace textio {

// Data is read in 64 KiB blocks: system calls then cost little next to the scanning, and a
// block still fits the L2 cache.
inline constexpr std::size_t kBlock = 64 * 1024;
// A block of lines is what one read adds to the unfinished line of the block before; a line
// longer than this comes in parts.
inline constexpr std::size_t kBuffer = 2 * kBlock;
// The scans read whole windows and the copies whole moves past the data. A line without the
// wanted field has it start, as a view tells, up to a window past the line, and its copy of
// nothing reads a move from there.
inline constexpr std::size_t kPad = 2 * kWindow;
static_assert(kPad >= kOverCopy && kPad >= kWindow + 32);

// Where the text of a block's lines ends.
enum class TextEnd : std::uint8_t {
  at_lf,      // at the LF: the block holds no rare byte
  before_lf,  // one byte early where a CR or a NUL stands before the LF, the only rare bytes
  at_nul,     // at the first NUL, else at the LF (the block's CRs and Ctrl-Z are taken out)
};

struct InStream {
  int fd = 0;
  bool drained = false;      // the source has given its last byte: no further read is made
  bool eof = false;          // sticky: no further block
  int error = 0;             // sticky: the system's code for a failed read, 0 while none failed
  bool index_commas = true;  // the block's commas are wanted
  bool rare_seen = false;    // rare bytes have been found: the index places them
  bool in_line = false;      // the block before was a part: this one's first line continues it
  TextEnd text_end = TextEnd::at_lf;
  char* pos = nullptr;                // the block's first byte, which is buf()
  char* end = nullptr;                // the block's end: after its last LF, or after a part
  char* data_end = nullptr;           // the end of the bytes read; an unfinished line runs from end
  const std::uint32_t* lf = nullptr;  // the block's first LF, as an offset in buf
  const std::uint32_t* lf_end = nullptr;        // no LF of the block is here or after
  std::uint64_t commas[kBuffer / kWindow + 2];  // bit i of word w: byte 64 w + i is a comma
  std::uint32_t lfs[kBuffer + 2];  // two more: the index stores two LFs a window unasked
  // The block's bytes, padded on both sides: a line's text end may look at the byte before.
  char mem[kPad + kBuffer + kPad];
  char* buf() { return mem + kPad; }
  const char* buf() const { return mem + kPad; }
};

// Standard output (descriptor 1). All zero until its first write sets it up, so that the
// stream and its buffer take no room in the program file.
struct OutStream {
  char* pos = nullptr;  // next free byte in buf
  char* end = nullptr;  // the end of the room that out_room gives; pos until set up
  bool ready = false;
  bool console = false;  // a console holds nothing: what is stored leaves at once
  char buf[4 * kBlock + kOverCopy];
};
// The most that out_room gives: a block's lines with their line ends, written twice as long.
inline constexpr std::size_t kOutRoom = 4 * kBlock;

extern InStream std_in;
extern OutStream std_out;

// Makes the stream's next block ready: lines from s.pos to s.end, each with its LF at the
// offset s.lf[k] (a last line of the data without one gets one), or, where a line is longer
// than the buffer, a part of it with no LF (s.lf == s.lf_end). Returns false, with the
// end-of-file indicator set, when no byte is left; after a failed read the characters of the
// unfinished line stay between s.pos and s.data_end.
bool next_block(InStream& s);

// Calls Lines::template run<kEnd>(args...) with kEnd the kind of text end of a block, so that
// a walk over the block's lines is built for each kind.
template <class Lines, class... Args>
[[gnu::always_inline]] inline auto by_text_end(TextEnd kind, Args&... args) {
  switch (kind) {
    case TextEnd::at_lf:
      return Lines::template run<TextEnd::at_lf>(args...);
    case TextEnd::before_lf:
      return Lines::template run<TextEnd::before_lf>(args...);
    case TextEnd::at_nul:
      break;
  }
  return Lines::template run<TextEnd::at_nul>(args...);
}

// A block as the walk over its lines reads it, held in registers: stores through char
// pointers could otherwise change the stream's fields, and the compiler would load them again.
struct Block {
  const char* buf;          // the first byte of the block, to which the LFs' offsets count
  const char* end;          // after its last LF, or after a part
  const std::uint32_t* lf;  // the LFs of its lines
  const std::uint32_t* lf_end;
  const std::uint64_t* commas;  // the comma bitmap, bit i of word w for byte 64 w + i
  TextEnd text_end;

  // The end of the text of the line that starts at p and ends at q, its LF or a part's end,
  // in a block whose text ends as kEnd says.
  template <TextEnd kEnd>
  static const char* text_end_as(const char* p, const char* q) {
    if constexpr (kEnd == TextEnd::at_lf) return q;
    if constexpr (kEnd == TextEnd::before_lf) return q - (q[-1] == kCr || q[-1] == '\0');
    const void* nul = p == q ? nullptr : std::memchr(p, '\0', q - p);
    return nul != nullptr ? static_cast<const char*>(nul) : q;
  }

  struct TextEndAs {
    template <TextEnd kEnd>
    static const char* run(const char* p, const char* q) {
      return text_end_as<kEnd>(p, q);
    }
  };

  // The same for this block.
  const char* text_end_of(const char* p, const char* q) const {
    return by_text_end<TextEndAs>(text_end, p, q);
  }

  // The bits of the comma bitmap from p on (see view_at).
  std::uint64_t commas_at(const char* p) const { return view_at(commas, p - buf); }

  // Finds field k, from 0 to 62, of the line whose text is [p, t), at offset `at` of the
  // block (which a walk over lines carries, a subtraction a line less), from views of the
  // bitmap: one at the line's start, and one at the field's start
  // where the first does not reach the comma after the field. A comma put before the line
  // makes field k lie between set bits k and k + 1 of the first view. Returns false where the
  // views do not hold the field (a long line); else its start (past t where the text has no
  // field k) and its end, t at the most.
  template <class Select>
  [[gnu::always_inline]] bool field_in_views(const char* p, std::size_t at, const char* t,
                                             unsigned k, const char*& start,
                                             const char*& stop) const {
    constexpr auto kSeen = static_cast<std::ptrdiff_t>(kViewBits);
    unsigned before, after;
    Select::nth_two(view_at(commas, at) << 1 | 1, k, before, after);
    start = p + before;
    stop = p - 1 + after;
    if (after == 64) {
      const std::uint64_t v = commas_at(start);
      stop = v != 0 ? start + std::countr_zero(v) : t - start <= kSeen ? t : nullptr;
    }
    if ((before == 64 || stop == nullptr) && t - p > kSeen) return false;
    stop = stop != nullptr && stop < t ? stop : t;
    return true;
  }

  // Passes k commas of [p, t), kViewBits bytes a view: returns the place after the k-th,
  // with k set to 0, or t, with k less the commas passed.
  template <class Select>
  const char* pass_commas(const char* p, const char* t, std::uint32_t& k) const {
    constexpr auto kStep = static_cast<std::ptrdiff_t>(kViewBits);
    for (; k > 0 && p < t; p += kStep) {
      const std::uint64_t v = commas_at(p) & ((std::uint64_t{1} << std::min(t - p, kStep)) - 1);
      if (const auto n = static_cast<std::uint32_t>(std::popcount(v)); n < k) {
        k -= n;
        continue;
      }
      unsigned comma, next;
      Select::nth_two(v, k - 1, comma, next);
      k = 0;
      return p + comma + 1;
    }
    return k == 0 ? p : t;
  }
};

// The stream's block from its next line on.
inline Block block_of(const InStream& s) {
  return {s.buf(), s.end, s.lf, s.lf_end, s.commas, s.text_end};
}

// Marks the commas of [p, p + n) in bits as a block's bitmap; p is padded by kPad bytes.
void mark_commas(const char* p, std::size_t n, std::uint64_t* bits);

// Reads the character after the block; -1 when there is none. Where none is left it reads
// one byte from a file or pipe (more only while they are CRs), and at a console the line that
// the user ends with Enter. For the usage wait: after it, next_block may read again before it
// looks at the characters that read left.
int read_char(InStream& s);

// Opens a named file as a text input stream; nullptr when it cannot be opened, when it is
// a directory, or when all streams are in use, with the reason in words in `why`.
InStream* open_in(const char* path, std::string_view& why);

// Closes a stream from open_in and frees its place.
void close_in(InStream* s);

// Writes all output held for standard output; a failed write ends the program.
void flush_out();

// Makes room in standard output's buffer when the inline path cannot.
char* out_room_slow(std::size_t n);

// Where n bytes (at most kOutRoom) may be stored into standard output's buffer, with
// kOverCopy more to spare; they belong to the output once out_done is given their end. The
// buffer is written out once it holds a block, so that its memory is seldom all touched.
inline char* out_room(std::size_t n) {
  OutStream& s = std_out;
  const bool fits =
      s.pos < s.buf + kBlock && n + kOverCopy <= static_cast<std::size_t>(s.end - s.pos);
  return fits ? s.pos : out_room_slow(n);
}

// Hands the bytes stored up to p to the output; at a console they leave at once.
inline void out_done(char* p) {
  std_out.pos = p;
  if (std_out.console) flush_out();
}

// Stores the line end that an LF leaves as, CR LF, at p; returns the place after it.
inline char* store_line_end(char* p) {
  std::memcpy(p, "\r\n", 2);
  return p + 2;
}

// Writes a run of bytes that holds no LF to standard output, of any length.
void put_run(const char* p, std::size_t n);

// Writes a string to standard output; each LF leaves as CR LF.
void put_string(std::string_view text);

// Writes a name taken from the arguments to standard output as the system shows it (see
// sys::shown_name): at a console, a name that the ANSI code page cannot show goes out in its
// exact characters.
void put_name(const char* name);

// The bytes that show a name from the arguments in a message.
std::string_view shown_name(const char* name);

// Puts the streams back as a new process finds them (standard input and output unused, no
// file open), so that a harness can run a program's main many times in one process.
void reset_streams();

}  // namespace textio
