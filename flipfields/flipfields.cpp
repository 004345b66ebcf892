// flipfields: exchanges two columns of every comma-separated line of standard input.
// Unlike a swap done with awk or cut and paste: columns count from 0, either order works, a
// line without both fields is written unchanged, and every line leaves with CR LF.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "column.h"
#include "exits.h"
#include "kernels.h"
#include "textio.h"
#include "usage.h"

namespace {

using textio::Block;
using textio::InStream;

// The fields to exchange, lo < hi; none when both are -1.
struct Columns {
  std::int32_t lo;
  std::int32_t hi;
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
Flipped flip_any(const Block& b, const char* p, const char* t, Columns c) {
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
[[gnu::always_inline]] inline Flipped flip(const Block& b, const char* p, const char* t,
                                           Columns c) {
  const char *hi_at, *hi_stop;
  if (static_cast<std::uint32_t>(c.hi) < 63 &&
      b.field_in_views<Select>(p, p - b.buf, t, c.hi, hi_at, hi_stop)) {
    if (hi_at > t) return unchanged(p, t);
    // Field lo ends before field hi starts: the view at the line's start holds it.
    const char *lo_at, *lo_stop;
    b.field_in_views<Select>(p, p - b.buf, t, c.lo, lo_at, lo_stop);
    return {p, lo_at, lo_stop, hi_at, hi_stop, t};
  }
  return c.hi < 0 ? unchanged(p, t) : flip_any<Select>(b, p, t, c);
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

// Stores the five runs and the line end at out; returns the place after them. The fields
// usually fit one move each; the rest of the line, two.
[[gnu::always_inline]] inline char* store_line(char* out, const Flipped& f) {
  put_runs(f, [&out](const char* p, std::size_t n, int k) {
    out = k < 4 ? textio::copy_over(out, p, n) : textio::copy_over<64>(out, p, n);
  });
  return textio::store_line_end(out);
}

// A line longer than the input buffer, gathered part by part with its comma bitmap, and
// written with the same walk once its end comes. Its memory grows with the longest line.
struct LongLine {
  char* text = nullptr;
  std::uint64_t* commas = nullptr;
  std::size_t len = 0;
  std::size_t cap = 0;
  bool open = false;   // a line is being gathered
  bool ended = false;  // a NUL has ended its text: the rest of the line is not kept
};

// Adds [p, t) to the gathered line; t before q, the end of the piece, is a NUL.
void gather(LongLine& line, const char* p, const char* t, const char* q) {
  line.open = true;
  if (line.ended) return;
  line.ended = t != q;
  const std::size_t n = t - p;
  if (line.len + n + textio::kPad > line.cap) {
    std::size_t cap = line.cap == 0 ? 2 * textio::kBuffer : line.cap;
    // Doubling that would wrap the size (on a 32-bit system) is as much out of memory.
    while (cap != 0 && line.len + n + textio::kPad > cap) cap = cap <= SIZE_MAX / 2 ? cap * 2 : 0;
    char* text = cap != 0 ? static_cast<char*>(std::realloc(line.text, cap)) : nullptr;
    if (text == nullptr) csv::fail({"out of memory"});
    line.text = text;
    line.cap = cap;
  }
  std::memcpy(line.text + line.len, p, n);
  line.len += n;
}

// Writes the gathered line with its fields exchanged.
template <class Select>
void put_long_line(LongLine& line, Columns c) {
  std::free(line.commas);
  // Views near the end read up to two words past the bitmap's last.
  line.commas = static_cast<std::uint64_t*>(std::calloc(line.len / textio::kWindow + 3, 8));
  if (line.commas == nullptr) csv::fail({"out of memory"});
  textio::mark_commas(line.text, line.len, line.commas);
  const Block b{line.text, nullptr, nullptr, nullptr, line.commas, textio::TextEnd::at_lf};
  const Flipped f = flip<Select>(b, line.text, line.text + line.len, c);
  put_runs(f, [](const char* p, std::size_t n, int) { textio::put_run(p, n); });
  textio::put_string("\n");
  line.len = 0;
  line.open = line.ended = false;
}

// Writes each whole line of the block from p and the LF at lf on with its fields exchanged,
// for a block whose text ends as kEnd says; returns the output's end and leaves p after the
// last line.
template <class Select>
struct FlipWholeLines {
  template <textio::TextEnd kEnd>
  [[gnu::always_inline]] static char* run(const Block& b, const std::uint32_t* lf, const char*& p,
                                          Columns c, char* out) {
    for (; lf != b.lf_end; lf++) {
      const char* const end = b.buf + *lf;
      out = store_line(out, flip<Select>(b, p, b.text_end_as<kEnd>(p, end), c));
      p = end + 1;
    }
    return out;
  }
};

// Writes every line of standard input with its fields exchanged, a block at a time.
struct FlipLines {
  template <class Kernels>
  [[gnu::always_inline]] static void run(InStream& in, Columns& c) {
    using Select = typename Kernels::Select;
    LongLine long_line;
    while (textio::next_block(in)) {
      const Block b = textio::block_of(in);
      const char* p = b.buf;
      const std::uint32_t* lf = b.lf;
      if (long_line.open && lf != b.lf_end) {
        const char* const end = b.buf + *lf++;
        gather(long_line, p, b.text_end_of(p, end), end);
        put_long_line<Select>(long_line, c);
        p = end + 1;
      }
      char* out = textio::out_room(2 * (b.end - p));
      out = textio::by_text_end<FlipWholeLines<Select>>(b.text_end, b, lf, p, c, out);
      textio::out_done(out);
      if (p != b.end) gather(long_line, p, b.text_end_of(p, b.end), b.end);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  csv::program_name = "flipfields";
  csv::check_arguments(argc, argv, 2, 2, kFlipfieldsAbout, kFlipfieldsUsage);
  std::int32_t low = csv::parse_column(argv[1]);
  std::int32_t high = csv::parse_column(argv[2]);
  if (low > high) std::swap(low, high);
  // Equal or negative column numbers exchange nothing: no line has field -1.
  Columns columns{low, high};
  if (low < 0 || low == high) columns = {-1, -1};
  textio::run_fastest<FlipLines>(textio::std_in, columns);
  csv::end_of_input();
}
