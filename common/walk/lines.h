// The walk of lines: reads standard input a block at a time and hands each line to a filter,
// which gives only its work on one line. The walk owns the blocks, the line end that every
// output line gets, the text rules' end of each line's text, and the lines longer than the
// input buffer.
//
// A filter is a struct F with:
//
//   F::Args   what its arguments say. The walk keeps a copy in registers.
//
//   static std::int32_t F::watched(const Args&);
//       The column that the walk watches, for the note of a column that no line has: a
//       negative one no line has.
//
//   template <class Kernels>
//   static char* F::line(const Args&, const Block& b, const char* p, std::size_t at,
//                        const char* t, char* out, bool& seen);
//       Stores the output of the line whose text is [p, t) at out, without its line end, and
//       returns the end of what it stored. p is byte `at` of the block b, and the line lies
//       whole in b, so b's comma bitmap serves for its fields. It may store up to the line's
//       length with its LF, and kCopySlack bytes more (wild_copy's slack). Sets `seen` where
//       the line has the watched column, from its own search for its fields, and leaves it
//       otherwise. The walk reads it only while no line has had the column; after that it
//       comes in true, so that work done for the watch alone folds away. This is the hot
//       path: everything it calls must be inlined (see kernels.h).
//
// In a stream read with quoted runs, a line is a record, and LFs inside its runs may be among
// the bytes that F::line stores: the walk turns them into CR LF afterwards, in the records
// that have them.
//
// A line longer than the buffer (128 KiB) comes in parts, and every filter takes it the same
// way: the walk hands each part to F::part, in order, and then calls F::end_long; it writes
// the line end itself. What the filter needs from part to part it keeps in a F::Long, which
// the walk value-initializes once and which end_long must leave ready for the next long line
// (a worker of a threaded walk keeps one for all its chunks, so that the memory it holds is
// kept once a thread, not once a chunk):
//
//   struct F::Long;
//
//   template <class Kernels>
//   static void F::part(const Args&, Long&, const Block& b, const char* p, const char* t);
//       Takes the text [p, t) of a part of a long line, in b: empty once a NUL has ended the
//       line's text. Writes through put_data, which writes each LF of a quoted run as
//       the data's line end.
//   template <class Kernels>
//   static bool F::end_long(const Args&, Long&);
//       The long line has ended: writes what is left of its output, without the line end;
//       returns whether the line had the watched column.
//
// Write a line's output as its parts come where it can be (takefield): memory then stays
// fixed however long the line. Where a line's output cannot start before its end (flipfields
// writes a later field first), gather the parts in Long and do the line's work in end_long;
// a worker of a threaded walk then holds more than kLineHeldEach (chunks.h) only from its
// chunk's turn to write until end_long.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "chunks.h"
#include "fields.h"
#include "kernels.h"
#include "text.h"
#include "textin.h"
#include "textout.h"

namespace textio {

static_assert(kOutRoom >= 2 * kBuffer, "a block's lines, written twice as long, fit the room");
static_assert(kPad >= kCopySlack, "a wild copy out of a block reads no further than its pad");

// The stream's block from its next line on.
inline Block block_of(const InStream& s) {
  return {s.buf(),  s.end,      s.lf,    s.lf_end,
          s.commas, s.text_end, s.inner, s.quotes_seen && s.index_quotes ? s.quotes : nullptr};
}

// A reader's place in a stream's lines, which the walk and joinlines share: the block, the
// next line's first byte and its LF, the next LF inside a quoted run, and whether a NUL has
// ended the text of a line read in pieces.
struct LineCursor {
  InStream* s;
  Block b{};
  const char* p = nullptr;
  const std::uint32_t* lf = nullptr;
  const std::uint32_t* inner = nullptr;
  bool text_ended = false;
};

// The text [p, t) of a piece of a line: the whole line, or one of the parts of a line longer
// than the buffer; `ends_line` where the line ends with it.
struct Piece {
  const char* p;
  const char* t;
  bool ends_line;
};

// Moves the cursor to its stream's next block; false, with the stream's end-of-file
// indicator set, when none is left.
inline bool next_block(LineCursor& c) {
  if (!next_block(*c.s)) return false;
  c.b = block_of(*c.s);
  c.p = c.b.buf;
  c.lf = c.b.lf;
  c.inner = c.b.inner;
  return true;
}

// Tells whether the cursor has taken every line and part of its block.
inline bool block_taken(const LineCursor& c) {
  return c.lf == c.b.lf_end && c.p == c.b.end;
}

// Takes the next piece of the block b from p, which must hold one: up to the LF at lf, or
// the part of a long line to the block's end; moves p and lf past it. A NUL ends the text of
// its line, in every later part of it too: text_ended carries that from part to part.
[[gnu::always_inline]] inline Piece take_piece(const Block& b, const char*& p,
                                               const std::uint32_t*& lf, bool& text_ended) {
  const bool whole = lf != b.lf_end;
  const char* const end = whole ? b.buf + *lf++ : b.end;
  const Piece piece{p, piece_text_end(b.text_end, p, end, text_ended), whole};
  p = whole ? end + 1 : end;
  if (whole) text_ended = false;
  return piece;
}

// The same at a cursor.
inline Piece take_piece(LineCursor& c) {
  return take_piece(c.b, c.p, c.lf, c.text_ended);
}

// The piece that a failed read left unfinished after the stream's last block, empty where
// none was.
inline Piece cut_piece(LineCursor& c) {
  const InStream& s = *c.s;
  return {s.buf(), piece_text_end(s.text_end, s.buf(), s.data_end, c.text_ended), true};
}

// Tells whether the record whose LF is at offset lf holds LFs inside quoted runs, the next
// LF inside a run being at inner: its output then leaves each as CR LF (expand_lfs).
[[gnu::always_inline]] inline bool has_inner_lfs(const std::uint32_t* inner, std::uint32_t lf) {
  return *inner < lf;
}

// The next LF inside a run after the record whose LF is at offset lf. (Two helpers, not one
// that does the test, the expansion and this: GCC built the loop over records from that one
// with more instructions; docs/performance.md has the figure.)
[[gnu::always_inline]] inline const std::uint32_t* inner_after(const std::uint32_t* inner,
                                                               std::uint32_t lf) {
  while (*inner < lf) inner++;
  return inner;
}

// With kLf, every LF of the output leaves as LF alone (--lf): the LFs inside quoted runs stay
// as they are.
template <class Filter, bool kLf = false>
struct LineWalk {
  using Args = typename Filter::Args;

  // Writes each whole line of the block from p and the LF at lf on, for a block whose text
  // ends as kEnd says; returns the output's end and leaves p and lf after the last line. With
  // kInner, the block's records have LFs inside quoted runs, at b.inner. With kWatch, it stops
  // after the first line that has the watched column, and sets `watching` to false there.
  template <class Kernels>
  struct WholeLines {
    template <TextEnd kEnd, bool kInner, bool kWatch>
    [[gnu::always_inline]] static char* lines(const Args& args, const Block& b,
                                              const std::uint32_t*& lf, const char*& p, char* out,
                                              bool& watching) {
      const std::uint32_t* inner = b.inner;
      std::size_t at = p - b.buf;
      if constexpr (kInner) {
        while (*inner < at) inner++;
      }
      for (; lf != b.lf_end; lf++) {
        const char* const end = b.buf + *lf;
        char* const from = out;
        bool seen = !kWatch;
        out = Filter::template line<Kernels>(args, b, p, at, text_end<kEnd>(p, end), out, seen);
        if constexpr (kInner && !kLf) {
          if (has_inner_lfs(inner, *lf)) {
            out = expand_lfs(from, out);
            inner = inner_after(inner, *lf);
          }
        }
        out = store_line_end<kLf>(out);
        at = *lf + 1;
        p = end + 1;
        if constexpr (kWatch) {
          if (seen) {
            watching = false;
            lf++;
            return out;
          }
        }
      }
      return out;
    }

    // The watch rides the filter's own search for its fields, in a loop of its own that ends
    // at the first line with the column: the loop after it does no more than without a watch.
    template <TextEnd kEnd>
    [[gnu::always_inline]] static char* run(const Args& args, const Block& b,
                                            const std::uint32_t* lf, const char*& p, char* out,
                                            bool& watching) {
      if (watching) [[unlikely]] {
        if (b.inner != nullptr) [[unlikely]]
          out = lines<kEnd, true, true>(args, b, lf, p, out, watching);
        else
          out = lines<kEnd, false, true>(args, b, lf, p, out, watching);
      }
      if (b.inner != nullptr) [[unlikely]]
        return lines<kEnd, true, false>(args, b, lf, p, out, watching);
      return lines<kEnd, false, false>(args, b, lf, p, out, watching);
    }
  };

  template <class Kernels>
  [[gnu::always_inline]] static void run(InStream& in, const Args& given) {
    typename Filter::Long held{};
    walk<Kernels>(in, given, held);
  }

  // Walks the stream's lines, and keeps in its findings whether it had a line, and one with
  // the watched column.
  template <class Kernels>
  [[gnu::always_inline]] static void walk(InStream& in, const Args& given,
                                          typename Filter::Long& held) {
    const Args args = given;
    bool watching = Filter::watched(args) >= 0;  // no line has had the watched column yet
    bool in_long = false;     // the block before ended in a part of a line
    bool text_ended = false;  // a NUL has ended the text of that line
    while (next_block(in)) {
      in.findings.line_seen = true;
      // The walk keeps its block and place in locals, not in a LineCursor: the loop over the
      // lines then keeps them in registers.
      const Block b = block_of(in);
      const char* p = b.buf;
      const std::uint32_t* lf = b.lf;
      if (in_long && lf != b.lf_end) {
        const Piece last = take_piece(b, p, lf, text_ended);
        Filter::template part<Kernels>(args, held, b, last.p, last.t);
        if (Filter::template end_long<Kernels>(args, held)) watching = false;
        out_done(store_line_end<kLf>(out_room(2)));
        in_long = false;
      }
      char* out = out_room(2 * (b.end - p));
      out = by_text_end<WholeLines<Kernels>>(b.text_end, args, b, lf, p, out, watching);
      out_done(out);
      if (p != b.end) {
        lf = b.lf_end;
        const Piece first = take_piece(b, p, lf, text_ended);
        Filter::template part<Kernels>(args, held, b, first.p, first.t);
        in_long = true;
      }
    }
    in.findings.column_seen = Filter::watched(args) >= 0 && !watching;
    // A failed read cut the long line off: the next walk starts afresh.
    if (in_long) held = typename Filter::Long{};
  }
};

// The walk of a large file on standard input by threads (chunks.h): each worker walks its
// chunks' streams as LineWalk walks standard input.
template <class Filter, bool kLf>
struct ChunkWalk {
  using Args = typename Filter::Args;

  // A worker's walk of a chunk, with the Long that the thread keeps for all its chunks.
  struct Chunk {
    template <class Kernels>
    [[gnu::always_inline]] static void run(InStream& in, const Args& args) {
      static thread_local typename Filter::Long held{};
      LineWalk<Filter, kLf>::template walk<Kernels>(in, args, held);
    }
  };

  // Through the kernel row's own entry, which is built for its instruction sets: the walk is
  // inlined there as it is for one thread.
  template <class Kernels>
  static void walk(InStream& chunk, const void* args) {
    const Args& given = *static_cast<const Args*>(args);
    Kernels::template run<Chunk>(chunk, given);
  }

  template <class Kernels>
  static bool run(InStream& in, const Args& args, int threads) {
    return walk_chunks(in, threads, walk<Kernels>, &args);
  }
};

// Writes the filter's output for every line of standard input, read in `mode`, with the
// fastest kernels this process may run; a large file by threads, where the process may use
// several processors.
template <class Filter, bool kLf>
void walk_lines_ending(const typename Filter::Args& args, const ReadMode& mode) {
  read_std_in_as(mode);
  const int threads = walk_threads(std_in);
  if (threads > 1 && run_fastest<ChunkWalk<Filter, kLf>>(std_in, args, threads)) return;
  run_fastest<LineWalk<Filter, kLf>>(std_in, args);
  leave_after_ctrl_z(std_in);
}

template <class Filter>
void walk_lines(const typename Filter::Args& args, const ReadMode& mode) {
  if (data_lf) return walk_lines_ending<Filter, true>(args, mode);
  walk_lines_ending<Filter, false>(args, mode);
}

}  // namespace textio
