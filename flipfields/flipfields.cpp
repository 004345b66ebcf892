// flipfields: exchanges two columns of every comma-separated line of standard input.
// Unlike a swap done with awk or cut and paste: columns count from 0, either order works, a
// line without both fields is written unchanged, and every line leaves with CR LF.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "args.h"
#include "column.h"
#include "exits.h"
#include "header.h"
#include "lines.h"
#include "usage.h"

namespace {

using textio::Block;

// The fields to exchange, lo < hi; none when both are -1. And whether quoted runs are read,
// held here for the long line's bitmap: without it GCC built the walk with more instructions
// a byte (docs/performance.md).
struct Columns {
  std::int32_t lo;
  std::int32_t hi;
  bool quoted;
};

// A line's text with fields lo and hi exchanged, as five runs: the fields before lo, field
// hi, the commas and fields between, field lo, and the rest. Where the text has no field hi,
// the first run is the whole text and the others are empty.
struct Flipped {
  const char* text;
  const char* lo_at;
  const char* lo_stop;
  const char* hi_at;
  const char* hi_stop;
  const char* end;
};

Flipped unchanged(const char* p, const char* t) {
  return {p, t, t, t, t, t};
}

// Finds fields lo and hi of the text [p, t) by passing its commas a view at a time.
template <class Select>
Flipped flip_any(const Block& b, const char* p, const char* t, const Columns& c) {
  auto after_comma = [&](std::uint32_t k) {
    const char* at = b.pass_commas<Select>(p, t, k);
    return k == 0 ? at : nullptr;
  };
  const auto lo = static_cast<std::uint32_t>(c.lo);
  const auto hi = static_cast<std::uint32_t>(c.hi);
  const char* const hi_at = after_comma(hi);
  if (hi_at == nullptr) return unchanged(p, t);
  const char* const lo_at = after_comma(lo);
  const char* const lo_stop = after_comma(lo + 1) - 1;
  const char* const hi_stop = after_comma(hi + 1);
  return {p, lo_at, lo_stop, hi_at, hi_stop != nullptr ? hi_stop - 1 : t, t};
}

// Finds fields lo and hi of the text [p, t): from views of the bitmap where they hold them,
// else by passing its commas.
template <class Select>
[[gnu::always_inline]] inline Flipped flip(const Block& b, const char* p, std::size_t at,
                                           const char* t, const Columns& c) {
  const char *hi_at, *hi_stop;
  if (static_cast<std::uint32_t>(c.hi) < 63 &&
      b.field_in_views<Select>(p, at, t, c.hi, hi_at, hi_stop)) {
    if (hi_at > t) return unchanged(p, t);
    // Field lo ends before field hi starts: the view at the line's start holds it.
    const char *lo_at, *lo_stop;
    b.field_in_views<Select>(p, at, t, c.lo, lo_at, lo_stop);
    return {p, lo_at, lo_stop, hi_at, hi_stop, t};
  }
  return c.hi < 0 ? unchanged(p, t) : flip_any<Select>(b, p, t, c);
}

// Tells whether the text that ends at t has field hi, which flip found: where it has, field
// lo starts before it; where it has not, the text is left unchanged.
bool has_hi(const Flipped& f, const char* t) {
  return f.lo_at != t;
}

// Gives put(p, n, k) the five runs in the order they are written, k from 0 to 4.
template <class Put>
[[gnu::always_inline]] inline void put_runs(const Flipped& f, Put put) {
  put(f.text, f.lo_at - f.text, 0);
  put(f.hi_at, f.hi_stop - f.hi_at, 1);
  put(f.lo_stop, f.hi_at - f.lo_stop, 2);
  put(f.lo_at, f.lo_stop - f.lo_at, 3);
  put(f.hi_stop, f.end - f.hi_stop, 4);
}

// Stores the five runs at out; returns the place after them. The fields usually fit one move
// each; the rest of the line, two.
[[gnu::always_inline]] inline char* store_line(char* out, const Flipped& f) {
  put_runs(f, [&out](const char* p, std::size_t n, int k) {
    out = k < 4 ? textio::wild_copy(out, p, n) : textio::wild_copy<64>(out, p, n);
  });
  return out;
}

// A line longer than the input buffer, gathered part by part, and written with the same
// search once its end comes: field hi leaves before field lo, so nothing of the line can
// leave before both are found. Its memory grows with the longest line.
struct LongLine {
  char* text = nullptr;
  std::uint64_t* commas = nullptr;
  std::size_t len = 0;
  std::size_t cap = 0;
  bool at_turn = false;  // a worker's line, moved to turn_line's room (see there)
};

// A worker of a threaded walk gathers a line in room of its own up to its share
// (kLineHeldEach); past it, at its chunk's turn to write, the line moves to this room, which
// holds the worker's own meanwhile, and moves back at the line's end, before the turn passes.
// The workers then hold such lines one at a time, in the room that one thread holds them in.
LongLine turn_line;

// Makes room for n more bytes after the line's.
void make_room(LongLine& line, std::size_t n) {
  if (line.len + n + textio::kPad <= line.cap) return;
  textio::grow(line.text, line.cap, line.len + n + textio::kPad, textio::kLineHeldEach);
}

// Moves a worker's line to turn_line's room once its chunk's turn to write comes; false where
// it never comes.
bool move_to_turn(LongLine& line) {
  if (!textio::await_chunk_turn()) return false;
  std::swap(line, turn_line);
  make_room(line, turn_line.len);
  std::memcpy(line.text, turn_line.text, turn_line.len);
  line.len = turn_line.len;
  line.at_turn = true;
  return true;
}

// Adds [p, t) to the gathered line.
void gather(LongLine& line, const char* p, const char* t) {
  const std::size_t n = t - p;
  if (line.len + n + textio::kPad > line.cap) {
    // Where the turn never comes, nothing of the line is written: its bytes need not be kept.
    if (line.len + n + textio::kPad > textio::kLineHeldEach && !line.at_turn &&
        textio::in_worker() && !move_to_turn(line))
      return;
    make_room(line, n);
  }
  std::memcpy(line.text + line.len, p, n);
  line.len += n;
}

// Leaves the gathered line empty, its room back with the worker where it had moved to
// turn_line's.
void empty(LongLine& line) {
  line.len = 0;
  if (line.at_turn) {
    std::swap(line, turn_line);
    line.len = 0;
    turn_line.at_turn = false;
  }
}

// Writes the gathered line with its fields exchanged, without its line end; returns whether
// it has the watched column.
template <class Select>
bool put_long_line(LongLine& line, const Columns& c) {
  std::free(line.commas);
  // Views near the end read up to two words past the bitmap's last.
  line.commas = static_cast<std::uint64_t*>(std::calloc(line.len / textio::kWindow + 3, 8));
  if (line.commas == nullptr) csv::fail({"out of memory"});
  textio::mark_commas(line.text, line.len, line.commas, c.quoted, textio::std_in.separator);
  const Block b{line.text, nullptr, nullptr, nullptr, line.commas, textio::TextEnd::at_lf, nullptr};
  const Flipped f = flip<Select>(b, line.text, 0, line.text + line.len, c);
  const bool seen = has_hi(f, line.text + line.len);
  put_runs(f, [](const char* p, std::size_t n, int) { textio::put_data({p, n}); });
  empty(line);
  return seen;
}

struct FlipFields {
  using Args = Columns;
  using Long = LongLine;

  // Field hi, where fields are exchanged (CopyLines watches for it where they are equal).
  static std::int32_t watched(const Columns& c) { return c.hi; }

  template <class Kernels>
  [[gnu::always_inline]] static char* line(const Columns& c, const Block& b, const char* p,
                                           std::size_t at, const char* t, char* out, bool& seen) {
    const Flipped f = flip<typename Kernels::Select>(b, p, at, t, c);
    seen = seen || has_hi(f, t);
    return store_line(out, f);
  }

  template <class Kernels>
  static void part(const Columns&, LongLine& line, const Block&, const char* p, const char* t) {
    gather(line, p, t);
  }

  template <class Kernels>
  static bool end_long(const Columns& c, LongLine& line) {
    return put_long_line<typename Kernels::Select>(line, c);
  }
};

// Equal columns exchange nothing: each line is written as it came, and watched for field
// `column`. A long line is gathered as FlipFields gathers it, and written at its end: a read
// that fails in it leaves nothing of it.
struct CopyLines {
  using Args = std::int32_t;
  // A long line, and its commas still to pass before the field, from its first part on.
  struct Long {
    LongLine line;
    std::uint32_t left = 0;
    bool started = false;
  };

  static std::int32_t watched(std::int32_t column) { return column; }

  template <class Kernels>
  [[gnu::always_inline]] static char* line(std::int32_t column, const Block& b, const char* p,
                                           std::size_t, const char* t, char* out, bool& seen) {
    if (!seen) {
      auto k = static_cast<std::uint32_t>(column);
      b.pass_commas<typename Kernels::Select>(p, t, k);
      seen = k == 0;
    }
    return textio::wild_copy<64>(out, p, t - p);
  }

  template <class Kernels>
  static void part(std::int32_t column, Long& held, const Block& b, const char* p, const char* t) {
    if (!held.started) {
      held.left = static_cast<std::uint32_t>(column);
      held.started = true;
    }
    b.pass_commas<typename Kernels::Select>(p, t, held.left);
    gather(held.line, p, t);
  }

  template <class Kernels>
  static bool end_long(std::int32_t, Long& held) {
    textio::put_data({held.line.text, held.line.len});
    empty(held.line);
    held.started = false;
    return held.left == 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  csv::set_program_name("flipfields");
  const csv::Options options = csv::take_options(argc, argv);
  const bool quoted = options.read.quoted;
  csv::check_arguments(argc, argv, 2, 2, options.header ? 0 : 2, kFlipfieldsAbout,
                       kFlipfieldsUsage);
  std::int32_t named[2];
  if (options.header) csv::find_named_columns(argv + 1, 2, named, options.read);
  std::int32_t low = options.header ? named[0] : csv::parse_column(argv[1]);
  std::int32_t high = options.header ? named[1] : csv::parse_column(argv[2]);
  if (low > high) std::swap(low, high);
  // Nothing of an earlier run's room: a harness runs main many times in one process, and
  // frees what each run held.
  turn_line = {};
  // Equal or negative column numbers exchange nothing: no line has field -1. A column that
  // no line has is noted at the end: the lower where it is negative.
  if (low >= 0 && low == high) {
    textio::walk_lines<CopyLines>(high, options.read);
  } else if (low < 0) {
    textio::walk_lines<FlipFields>(Columns{-1, -1, quoted}, options.read);
  } else {
    textio::walk_lines<FlipFields>(Columns{low, high, quoted}, options.read);
  }
  csv::end_of_input(low < 0 ? low : high);
}
