// The stretches of a file that a threaded walk hands out as chunks (chunks.h): where the lines
// of a chunk start in its stretch, and, for a quoted walk, the first pass that sums up what
// each stretch does to the quote state and its LFs, so that a chunk knows them at its start.
#pragma once

#include <cstdint>

#include "quote.h"
#include "textin.h"

namespace textio {

// No line starts before the data's end.
inline constexpr std::int64_t kNone = INT64_MAX;

// A walk's stretches: the file, where the first starts, their size and their number.
struct Stretches {
  int fd = 0;
  std::int64_t from = 0;
  std::int64_t size = 0;
  std::int64_t count = 0;
};

// Where a chunk's lines start: the first byte in [at, limit) that starts a line, `from` or
// the byte after an LF (one that ends a record, read quoted, `run` being the quote state at
// `at`); with the LFs in [at, start).
struct LineStart {
  std::int64_t at;  // kNone where none does; -1 where a read fails
  std::uint64_t lfs = 0;
  bool ended = false;    // the data ends before `limit` (at a Ctrl-Z, or where it runs out)
  bool ctrl_z = false;   // at a Ctrl-Z
  std::int64_t end = 0;  // where: after the Ctrl-Z, or the data's end
};

// Finds where the lines of the chunk whose stretch starts at `at` start, read in `mode`,
// looking no further than `limit`.
LineStart first_line_in(const Stretches& of, const ReadMode& mode, std::int64_t at,
                        std::int64_t limit, QuoteState run);

// Of a stretch, read quoted: what it does to the quote state and its LFs, up to the data's
// end, and how it ended. Once counted, the sums of the stretches before each: what they do
// from the data's start, which gives the state at its first byte, and the LFs before it.
struct Stretch {
  QuoteStretch quotes;
  std::uint64_t lfs = 0;
  bool last = false;     // a Ctrl-Z or a failed read: the data ends in it
  bool counted = false;  // while they are counted
};

// The first pass of a quoted walk, by `threads` threads, none more than `ahead` stretches
// ahead of the first not yet counted (a Ctrl-Z there would end the data before the stretches
// after it): sets sums[k], for every stretch k up to the first where the data ends and the one
// after it, to the sums of the stretches before k. Returns the stretches to walk, or -1 where
// no thread starts.
std::int64_t count_stretches(const Stretches& of, int ahead, int threads, Stretch* sums);

}  // namespace textio
