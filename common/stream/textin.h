// Text input streams over raw descriptors, under the text rules of text.h: each stream is
// read as blocks of whole lines (or a part of a line longer than the buffer), with an index of
// each block's LFs and commas.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fields.h"
#include "quote.h"
#include "scan.h"
#include "text.h"
#include "textout.h"

namespace textio {

// Data is read 64 KiB at a time: system calls then cost little next to the scanning, and what
// one read brings still fits the L2 cache. (A "block" is always a block of lines, below.)
inline constexpr std::size_t kRead = 64 * 1024;
// A block of lines is what one read adds to the unfinished line of the block before; a line
// longer than this comes in parts.
inline constexpr std::size_t kBuffer = 2 * kRead;
// The bytes on each side of a block that code may read but that are not data:
//   - after it, the scans read the last window whole (up to 63 bytes), and a copy out of the
//     block reads up to a move past its run; where a line lacks the wanted field, a view may
//     put the field's start up to a window past the line's end, and the copy of its zero
//     bytes then reads a move of 32 bytes from there;
//   - before it, the text end of an empty first line looks at the byte before its LF.
inline constexpr std::size_t kPad = 2 * kWindow;
static_assert(kPad >= kWindow + 32);

struct InStream;

// Bytes kept in memory from malloc, with a pad's room after them that a scan may read: what a
// look ahead at a pipe's first line read from it (as it came, before the text rules), for the
// stream that reads the pipe after it.
struct Kept {
  char* bytes = nullptr;
  std::size_t len = 0;
  std::size_t cap = 0;
};

// Adds [p, p + n) to the kept bytes; a program out of memory fails.
void keep(Kept& kept, const char* p, std::size_t n);

// Grows room from malloc, cap bytes at bytes, to hold need: to twice cap, or to need or least
// where either is more. A program out of memory fails, as where doubling would wrap the size
// (on a 32-bit system). Inline, failing itself: flipfields' walk takes it in whole, and GCC
// built that walk with more instructions a byte from a call out of line, or from a result for
// the caller to test; docs/performance.md has the figures.
inline void grow(char*& bytes, std::size_t& cap, std::size_t need, std::size_t least = 0) {
  const std::size_t size = std::max({2 * cap, need, least});
  char* const grown = cap <= SIZE_MAX / 2 ? static_cast<char*>(std::realloc(bytes, size)) : nullptr;
  if (grown == nullptr) fail_out({"out of memory"});
  bytes = grown;
  cap = size;
}

// Where a stream's bytes come from, and what the reads have said.
struct Source {
  int fd = 0;
  std::int64_t at = -1;            // where set, the stream reads its file from this byte on (and
                                   // moves it), leaving the descriptor's position alone
  std::int64_t until = INT64_MAX;  // and ends after the line that holds the byte before this
  bool range_done = false;         // the range has ended so: its data did not end before it
  QuoteState range_run;            // quoted: the quote state at `until`; then that after the
                                   // bytes read past it
  // Where set, called once where the data ends before the range does, before that end is
  // taken: where it returns true, the file is read again there, and on to the data's end.
  bool (*at_data_end)(InStream&) = nullptr;
  bool drained = false;           // the source has given its last byte: no further read is made
  bool paused = false;            // the last read gave less than it asked: the source (a pipe or
                                  // console) had no more ready, and the next read may wait
  bool ctrl_z = false;            // a Ctrl-Z ended the data
  std::int64_t after_ctrl_z = 0;  // and this many bytes were read after it
  int error = 0;  // sticky: the system's code for a failed read, 0 while none failed
  // Bytes that a look ahead read from the descriptor, which the stream takes before reading
  // it, and whether they run to the data's end.
  std::string_view ahead;
  bool ahead_ends = false;
  Kept* keep = nullptr;  // where set, every byte read from the descriptor is added to it
  // The stream's first byte is the data's first (not a later chunk's): a quoted stream drops
  // a UTF-8 byte-order mark there.
  bool data_start = true;
};

// How a reader asks a stream to read its blocks, set as the stream opens: the separator, the
// quote rule, and what the index is to hold.
//
// How a stream reads double quotes: by the plain rule a comma always separates and an LF always
// ends a line. With `quoted` a double quote opens a quoted run and the next one closes it
// (a doubled quote inside a run closes and reopens it), and the commas and LFs inside runs
// belong to the field: a line of the index is then a record, which may hold LFs, and the
// comma bitmap holds only the commas outside runs. A UTF-8 byte-order mark (EF BB BF) at the
// data's start is then no byte of the first field: it is dropped. Every other text rule stands
// as it is.
struct ReadMode {
  char separator = ',';       // the byte that separates fields (--separator): the comma
  bool index_commas = true;   // the block's commas are wanted
  bool index_quotes = false;  // and, once quotes are marked, the bitmap of its quotes
  bool quoted = false;        // quoted runs are read as such
  bool watch_runs = false;    // plain: whether a quoted reading's runs would hold an LF is
                              // found (Findings::lf_in_run)
};

// What a stream's blocks so far have shown, which chooses the cheapest index that is still
// exact (textin.cpp).
struct IndexSeen {
  bool rare_seen = false;         // the index places rare bytes: the block before had them (or,
                                  // where the scan cannot tell them exactly, one before it)
  bool quotes_seen = false;       // quoted: a quote has been found, and the index marks them
  bool quotes_in_fields = false;  // plain: a block has held quotes that begin no field
};

// What a reading of an input found, for the notes at its end: the lines (counted from 1, 0
// while there is none) of the first NUL that ended a line's text, of the first quote that
// opened a run inside a field (quoted), of a run that the end of the data closed (quoted) and
// of the first field that began with a quote (plain); where the stream watches runs, whether
// the quoted reading would have had an LF inside a run, other than the data's last (read from
// the start alone); and, where a walk watches a column, whether it had a line (or a part of
// one), and one that has the column. The stream finds the first five; the walk the last two.
struct Findings {
  std::uint64_t nul_line = 0;
  std::uint64_t inner_quote_line = 0;
  std::uint64_t unclosed_line = 0;
  std::uint64_t field_quote_line = 0;
  bool lf_in_run = false;
  bool line_seen = false;
  bool column_seen = false;

  // The same with its lines counted from the line after the first `lines` LFs of the input:
  // what a stretch of it found, on its own.
  Findings from_line_after(std::uint64_t lines) const {
    auto from = [lines](std::uint64_t line) { return line != 0 ? line - lines : 0; };
    Findings f = *this;
    f.nul_line = from(nul_line);
    f.inner_quote_line = from(inner_quote_line);
    f.unclosed_line = from(unclosed_line);
    f.field_quote_line = from(field_quote_line);
    return f;
  }
  // Adds what the stretch after the first `lines` LFs of the input found (its lines counted
  // from there), as a reading of the whole input would have found it.
  void add(const Findings& later, std::uint64_t lines) {
    auto first = [lines](std::uint64_t& line, std::uint64_t then) {
      if (line == 0 && then != 0) line = lines + then;
    };
    first(nul_line, later.nul_line);
    first(inner_quote_line, later.inner_quote_line);
    first(unclosed_line, later.unclosed_line);
    first(field_quote_line, later.field_quote_line);
    lf_in_run |= later.lf_in_run;
    line_seen |= later.line_seen;
    column_seen |= later.column_seen;
  }
  // Tells whether a walk that watched a column had lines, none of which had it.
  bool column_missed() const { return line_seen && !column_seen; }
};

// Where a stream stands in its lines, across blocks, and in a quoted stream's records; and
// what its reading has found.
struct RunState {
  QuoteState run;                   // the quote state at this block's start (after a part)
  std::uint64_t lines_before = 0;   // the LFs of the blocks before, inner ones too
  std::uint64_t open_line = 0;      // the line on which the run open at a part's end opened
  Findings findings;
  std::uint64_t nul_part_line = 0;  // the line of a NUL that ended a part, if no LF follows it
  QuoteState watched;               // watch_runs: a quoted reading's state after the lines so far
  bool quote_ahead = false;         // watch_runs: the unfinished line after them holds a quote
  bool lf_pending = false;          // watch_runs: they end in an LF inside a run, which counts
                                    // where any byte follows it
};

// The block that next_block made ready: its bytes in the buffer from buf() on, and its LFs in
// the index.
struct BlockView {
  char* end = nullptr;                    // the block's end: after its last LF, or after a part
  char* data_end = nullptr;               // the end of the bytes read; an unfinished line runs
                                          // from end
  const std::uint32_t* lf = nullptr;      // the block's first LF, as an offset in buf
  const std::uint32_t* lf_end = nullptr;  // no LF of the block is here or after
  const std::uint32_t* inner = nullptr;   // quoted: the LFs inside runs, up to a kNoLf, or
                                          // nullptr where the block has none
  TextEnd text_end = TextEnd::at_lf;
  char before = '\n';           // the byte before its first: an LF, or the last of the part before
  bool continues_line = false;  // the block before ended in a part: this one's first line
                                // continues that line
  bool eof = false;             // sticky: no further block
};

// All of a stream but its storage: what a stream starts from, set by one assignment.
struct StreamState : Source, ReadMode, IndexSeen, RunState, BlockView {};

// A text input stream: its state, and the buffer and index that its blocks are read into.
struct InStream : StreamState {
  std::uint64_t commas[kBuffer / kWindow + 2];  // bit i of word w: byte 64 w + i is a comma
  std::uint64_t quotes[kBuffer / kWindow + 2];  // and a double quote, with index_quotes, in a
                                                // quoted stream's blocks since its first quote
  std::uint32_t lfs[kBuffer + 2];        // two more: the index stores two LFs a window unasked
  std::uint32_t inner_lfs[kBuffer + 3];  // and one for the kNoLf after them
  char mem[kPad + kBuffer + kPad];       // the block's bytes, padded on both sides
  char* buf() { return mem + kPad; }
  const char* buf() const { return mem + kPad; }
};

// The offset that ends a list of LFs: past any block.
inline constexpr std::uint32_t kNoLf = UINT32_MAX;

// Standard input (descriptor 0).
extern InStream std_in;

// Sets the mode that standard input reads with, before its first block.
void read_std_in_as(const ReadMode& mode);

// Makes the stream's next block ready: lines from s.buf() to s.end, each with its LF at the
// offset s.lf[k] (a last line of the data without one gets one), or, where a line is longer
// than the buffer, a part of it with no LF (s.lf == s.lf_end). Returns false, with the
// end-of-file indicator set, when no byte is left; after a failed read the characters of the
// unfinished line stay between s.buf() and s.data_end.
bool next_block(InStream& s);

// Reads the character after the block; -1 when there is none. Where none is left it reads
// one byte from a file or pipe (more only while they are CRs), and at a console the line that
// the user ends with Enter. For the usage wait: after it, next_block may read again before it
// looks at the characters that read left.
int read_char(InStream& s);

// Where a Ctrl-Z ended the data of a stream read from a file's position, moves that position
// to the byte after the Ctrl-Z, however far the reads went: a command that reads the same
// input afterwards finds what follows it.
void leave_after_ctrl_z(const InStream& s);

// Opens a named file as a text input stream read in `mode`, its memory from malloc; nullptr
// when it cannot be opened, when it is a directory, or when sys::kMaxOpenFiles are open, with the
// reason in words in `why`.
InStream* open_in(const char* path, const ReadMode& mode, std::string_view& why);

// Readies a stream to read, in `mode`, the lines of the file fd that start in [at, until),
// `at` being the start of a line, as a worker of a threaded walk reads its chunk of standard input:
// the last of them is read to its LF, past `until` where it crosses it, and range_done is then set
// (it stays false where the data ends first). In a quoted stream, lines are records: `at` starts
// one, and the one that crosses `until` ends at the first LF outside quoted runs, range_run giving
// the state at `until`.
void open_range(InStream& s, int fd, std::int64_t at, std::int64_t until, const ReadMode& mode);

// Readies a stream to read fd in `mode` from its position, as it moves, adding every byte it
// reads to `kept`.
void open_keeping(InStream& s, int fd, Kept& kept, const ReadMode& mode);

// Readies standard input to take the bytes of `kept` before it reads its descriptor, and
// `ends` where they run to the data's end (the look ahead drained it).
void read_kept_first(const Kept& kept, bool ends);

// Closes a stream from open_in and frees its memory.
void close_in(InStream* s);

// Puts standard input back as a new process finds it, unread, and forgets every stream of
// open_in (a harness frees their memory with the rest of what a run held), so that it can run
// a program's main many times in one process.
void reset_in();

}  // namespace textio
