// takefield: writes one column of every comma-separated line of standard input.
// Unlike cut -d, -f: columns count from 0, a line without the field gives an empty line (never
// the whole line), and every line leaves with CR LF.
#include <cstdint>

#include "column.h"
#include "exits.h"
#include "kernels.h"
#include "textio.h"
#include "usage.h"

namespace {

using textio::InStream;

// Where a line stands in the search for the chosen field: carried from part to part of a
// line longer than the input buffer.
struct Place {
  std::uint32_t commas;  // commas still to pass before the field starts
  bool taking;           // the field's end is still to come
};

Place line_start(std::int32_t column) {
  return {static_cast<std::uint32_t>(column), column >= 0};
}

// Writes the bytes of the field that lie in [p, t), a line's text or a part of it, passing
// the commas before the field.
template <class Select>
[[gnu::noinline]] char* take_text(const textio::Block& b, const char* p, const char* t,
                                  Place& place, char* out) {
  if (!place.taking) return out;
  p = b.pass_commas<Select>(p, t, place.commas);
  if (place.commas > 0) return out;
  std::uint32_t next = 1;
  const char* const after = b.pass_commas<Select>(p, t, next);
  place.taking = next != 0;
  return textio::copy_over(out, p, (place.taking ? t : after - 1) - p);
}

// Writes the field of the line whose text is [p, t), at offset `at` of the block: from views
// of the bitmap where they hold it, else by passing its commas.
template <class Select>
[[gnu::always_inline]] inline char* take_line(const textio::Block& b, const char* p, std::size_t at,
                                              const char* t, std::int32_t column, char* out) {
  const char *start, *stop;
  if (static_cast<std::uint32_t>(column) < 63 &&
      b.field_in_views<Select>(p, at, t, column, start, stop)) {
    return textio::copy_over(out, start, stop > start ? stop - start : 0);
  }
  Place place = line_start(column);
  return take_text<Select>(b, p, t, place, out);
}

// Writes the field of each whole line of the block from p and the LF at lf on, for a block
// whose text ends as kEnd says; returns the output's end and leaves p after the last line.
template <class Select>
struct TakeWholeLines {
  template <textio::TextEnd kEnd>
  [[gnu::always_inline]] static char* run(const textio::Block& b, const std::uint32_t* lf,
                                          const char*& p, std::int32_t column, char* out) {
    for (std::size_t at = p - b.buf; lf != b.lf_end; lf++) {
      const char* const end = b.buf + *lf;
      out = take_line<Select>(b, p, at, b.text_end_as<kEnd>(p, end), column, out);
      out = textio::store_line_end(out);
      at = *lf + 1;
      p = end + 1;
    }
    return out;
  }
};

// Writes the field of every line of standard input, a block at a time.
struct TakeLines {
  template <class Kernels>
  [[gnu::always_inline]] static void run(InStream& in, std::int32_t column) {
    using Select = typename Kernels::Select;
    // The line that a part of a block left unfinished, if any.
    Place open = line_start(column);
    bool continued = false;
    while (textio::next_block(in)) {
      const textio::Block b = textio::block_of(in);
      const char* p = b.buf;
      char* out = textio::out_room(2 * (b.end - p));
      const std::uint32_t* lf = b.lf;
      if (continued && lf != b.lf_end) {
        const char* const end = b.buf + *lf++;
        out = take_text<Select>(b, p, b.text_end_of(p, end), open, out);
        out = textio::store_line_end(out);
        open = line_start(column);
        continued = false;
        p = end + 1;
      }
      out = textio::by_text_end<TakeWholeLines<Select>>(b.text_end, b, lf, p, column, out);
      if (p != b.end) {
        // A part of a long line: a NUL in it ends the line's text.
        const char* const t = b.text_end_of(p, b.end);
        out = take_text<Select>(b, p, t, open, out);
        if (t != b.end) open.taking = false;
        continued = true;
      }
      textio::out_done(out);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  csv::program_name = "takefield";
  csv::check_arguments(argc, argv, 1, 1, kTakefieldAbout, kTakefieldUsage);
  // A negative column names no field: every line gives an empty one.
  const std::int32_t column = csv::parse_column(argv[1]);
  textio::run_fastest<TakeLines>(textio::std_in, column);
  csv::end_of_input();
}
