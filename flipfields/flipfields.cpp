// flipfields: exchanges two columns of every comma-separated line of standard input.
// Unlike a swap done with awk or cut and paste: columns count from 0, either order works, a
// line without both fields is written unchanged, and every line leaves with CR LF.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "column.h"
#include "exits.h"
#include "textio.h"
#include "usage.h"

namespace {

// Most lines fit the first buffer; a longer one doubles it until the whole line fits, so
// the scan always sees a complete line.
constexpr std::size_t kFirstLineBuffer = 4096;

// Reads the next line whole: where it lies in the input block, or else in `line`, which
// doubles until the line fits. Empty at the end of the input.
std::string_view read_whole_line(char*& line, std::size_t& cap) {
  using textio::std_in;
  const std::string_view first = textio::read_line_view(std_in, line, cap);
  if (first.empty() || first.back() == '\n' || std_in.eof) return first;
  std::size_t len = first.size();
  for (;;) {
    // Doubling that would wrap the size (on a 32-bit system) is as much out of memory.
    char* bigger = cap <= SIZE_MAX / 2 ? static_cast<char*>(std::realloc(line, cap * 2)) : nullptr;
    if (bigger == nullptr) csv::fail({"out of memory"});
    line = bigger;
    cap *= 2;
    const std::size_t got = textio::read_line(std_in, line + len, cap - len);
    len += got;
    if (got == 0 || line[len - 1] == '\n' || std_in.eof) return {line, len};
  }
}

using textio::InStream;

// Where fields lo and hi of a line's text start and end, once found; the exchange is made when
// the end of field hi is known.
struct Fields {
  const char* lo_at = nullptr;
  const char* lo_stop = nullptr;
  const char* hi_at = nullptr;
  const char* hi_stop = nullptr;
};

// Gives put(p, n) the text [text, end) with the fields exchanged where both were found, as
// five runs: the fields before lo, field hi, the commas and fields between, field lo, and the
// rest.
template <class Put>
void flipped_runs(const char* text, const char* end, const Fields& f, Put put) {
  if (f.hi_stop == nullptr) {
    put(text, end - text);
    return;
  }
  put(text, f.lo_at - text);
  put(f.hi_at, f.hi_stop - f.hi_at);
  put(f.lo_stop, f.hi_at - f.lo_stop);
  put(f.lo_at, f.lo_stop - f.lo_at);
  put(f.hi_stop, end - f.hi_stop);
}

void put_flipped(const char* text, const char* end, const Fields& f) {
  flipped_runs(text, end, f, textio::put_run);
}

// Writes a line that lies in the input block, its fields exchanged, and its line end.
void put_flipped_line(const char* text, const char* end, Fields f) {
  char* out = textio::line_space(end - text);
  if (out == nullptr) {
    put_flipped(text, end, f);
    textio::put_char('\n');
    return;
  }
  flipped_runs(text, end, f, [&out](const char* p, std::size_t n) {
    textio::copy_over(out, p, n);
    out += n;
  });
  textio::end_line(out);
}

// Writes the text [p, end) with fields lo and hi exchanged (0 <= lo < hi), finding them in
// one pass. A NUL ends the text; a text without field hi is written unchanged.
void write_flipped(const char* p, const char* end, std::uint32_t lo, std::uint32_t hi) {
  using textio::find_any;
  const char* const text = p;
  Fields f;
  for (std::uint32_t field = 0;; field++) {
    if (field == lo) f.lo_at = p;
    if (field == hi) f.hi_at = p;
    p = find_any<',', '\0'>(p, end);
    if (field == lo) f.lo_stop = p;
    if (field == hi) {
      f.hi_stop = p;
      end = find_any<'\0'>(p, end);
      break;
    }
    if (p == end || *p == '\0') {
      end = p;
      break;
    }
    p++;
  }
  put_flipped(text, end, f);
}

// Where a line of the block stands in the search for fields lo and hi and its text's end.
struct Place {
  const char* start;
  std::uint32_t in_field;  // the field the search is in: the commas passed
  Fields fields;
  const char* text_end;  // nullptr until the text's end (a NUL or the LF) is found
};

Place line_start(const char* start, std::uint32_t lo) {
  return {start, 0, {lo == 0 ? start : nullptr}, nullptr};
}

// Writes every line that lies whole in the input block, fields lo and hi exchanged
// (0 <= lo < hi; flip false writes the lines unchanged), straight from the block, window by
// window of the scan's marks; leaves the stream at the first line that does not.
template <class Scan>
[[gnu::always_inline]] inline void flip_whole_lines(InStream& in, bool flip, std::uint32_t lo,
                                                    std::uint32_t hi) {
  char* const limit = textio::whole_lines_end(in);
  Place place = line_start(in.pos, lo);
  textio::for_each_window<Scan>(in.pos, limit, [&](const char* window, textio::Marks marks) {
    auto byte = [window](std::uint64_t bits) { return textio::first_marked<Scan>(window, bits); };
    for (;;) {
      if (place.text_end == nullptr) {
        // This line's commas in the window, up to where its text ends, if it ends here; the
        // search stops at comma hi.
        const std::uint64_t text_end = marks.stop & -marks.stop;
        if (flip && place.in_field <= hi) {
          Fields f = place.fields;  // a copy, which stays in registers through the walk
          for (std::uint64_t commas = marks.comma & (text_end - 1); commas != 0;
               commas &= commas - 1) {
            const char* comma = byte(commas);
            if (place.in_field == lo) f.lo_stop = comma;
            if (place.in_field++ == hi) {
              f.hi_stop = comma;
              break;
            }
            if (place.in_field == lo) f.lo_at = comma + 1;
            if (place.in_field == hi) f.hi_at = comma + 1;
          }
          // Field hi runs to the text's end (after comma hi, the break left field at hi + 1).
          if (text_end != 0 && place.in_field == hi) f.hi_stop = byte(text_end);
          place.fields = f;
        }
        if (text_end != 0) place.text_end = byte(text_end);
      }
      if (marks.lf == 0) return;
      const std::uint64_t lf_bit = marks.lf & -marks.lf;
      put_flipped_line(place.start, place.text_end, place.fields);
      place = line_start(byte(lf_bit) + 1, lo);
      marks.drop_through(lf_bit);
    }
  });
  in.pos = limit;
}

void flip_whole_lines_base(InStream& in, bool flip, std::uint32_t lo, std::uint32_t hi) {
  flip_whole_lines<textio::BaseScan>(in, flip, lo, hi);
}

#if defined(TEXTIO_AVX2)
[[gnu::target("avx2")]] void flip_whole_lines_avx2(InStream& in, bool flip, std::uint32_t lo,
                                                   std::uint32_t hi) {
  flip_whole_lines<textio::Avx2Scan>(in, flip, lo, hi);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  using namespace textio;
  csv::program_name = "flipfields";
  if (argc < 3) csv::usage_exit(kFlipfieldsUsage);
  std::int32_t low = csv::parse_column(argv[1]);
  std::int32_t high = csv::parse_column(argv[2]);
  if (low > high) std::swap(low, high);
  // Equal or negative column numbers exchange nothing: every line is written unchanged.
  const bool flip = low >= 0 && low != high;

  auto flip_lines = flip_whole_lines_base;
#if defined(TEXTIO_AVX2)
  if (textio::avx2_usable()) flip_lines = flip_whole_lines_avx2;
#endif
  std::size_t cap = kFirstLineBuffer;
  char* line = static_cast<char*>(std::malloc(cap));
  if (line == nullptr) csv::fail({"out of memory"});
  for (;;) {
    // The lines that lie whole in the block, then one that runs past it.
    flip_lines(std_in, flip, low, high);
    const std::string_view whole = read_whole_line(line, cap);
    if (whole.empty()) break;
    const char* end = whole.data() + whole.size() - (whole.back() == '\n' ? 1 : 0);
    if (flip) {
      write_flipped(whole.data(), end, low, high);
    } else {
      put_run(whole.data(), find_any<'\0'>(whole.data(), end) - whole.data());
    }
    put_char('\n');
  }
  csv::end_of_input();
}
