// takefield: writes one column of every comma-separated line of standard input.
// Unlike cut -d, -f: columns count from 0, a line without the field gives an empty line (never
// the whole line), and every line leaves with CR LF.
#include <bit>
#include <cstdint>

#include "column.h"
#include "exits.h"
#include "textio.h"
#include "usage.h"

namespace {

using textio::InStream;

// A line that runs past the input block is read in pieces of up to kLineBuffer - 1
// characters; the scan carries its place across them.
constexpr std::size_t kLineBuffer = 4096;

// The piece scan reads whole blocks of kScanWidth bytes; the pad keeps the last one inside
// the buffer.
constexpr std::size_t kPad = 16;
static_assert(kPad >= textio::kScanWidth, "the last block of a scan lies in the buffer");

char line[kLineBuffer + kPad];

// Where a line of the block stands in the search for the chosen field.
struct Place {
  bool taking;            // the field's end is still to be found
  std::uint32_t commas;   // commas still to pass before the field starts
  const char* field;      // where the field starts, once commas is 0
  const char* field_end;  // where it ends, once taking is false (field itself if it has none)
};

Place line_start(std::int32_t column, const char* at) {
  return {column >= 0, static_cast<std::uint32_t>(column), at, at};
}

// Writes the bytes of the chosen field that lie in [p, end), one piece of a line's text.
// Returns false once nothing later on the line can add to the output: the field has ended,
// or a NUL has ended the line's text.
bool take_field(const char* p, const char* end, std::uint32_t& commas) {
  const char* field = p;  // where the chosen field starts, once commas is 0
  for (const char* block = p; block < end; block += textio::kScanWidth) {
    unsigned stops = textio::match_mask<',', '\0'>(block);
    if (static_cast<std::size_t>(end - block) < textio::kScanWidth)
      stops &= (1u << (end - block)) - 1;
    for (; stops != 0; stops &= stops - 1) {
      const char* at = block + std::countr_zero(stops);
      if (commas == 0 || *at == '\0') {
        if (commas == 0) textio::put_run(field, at - field);
        return false;
      }
      commas--;
      field = at + 1;
    }
  }
  if (commas == 0) textio::put_run(field, end - field);
  return true;
}

// Writes a field that lies in the input block as a line.
void put_line(const char* field, std::size_t n) {
  if (char* out = textio::line_space(n)) {
    textio::copy_over(out, field, n);
    textio::end_line(out + n);
  } else {
    textio::put_run(field, n);
    textio::put_char('\n');
  }
}

// Takes the field of every line that lies whole in the input block, straight from the block,
// window by window of the scan's marks; leaves the stream at the first line that does not.
template <class Scan>
[[gnu::always_inline]] inline void take_whole_lines(InStream& in, std::int32_t column) {
  char* const limit = textio::whole_lines_end(in);
  Place place = line_start(column, in.pos);
  textio::for_each_window<Scan>(in.pos, limit, [&](const char* window, textio::Marks marks) {
    auto byte = [window](std::uint64_t bits) { return textio::first_marked<Scan>(window, bits); };
    for (;;) {
      if (place.taking) {
        // This line's commas in the window, up to where its text ends, if it ends here.
        const std::uint64_t text_end = marks.stop & -marks.stop;
        std::uint64_t commas = marks.comma & (text_end - 1);
        // The mask before the last comma passed was cleared: its lowest bit marks that comma.
        std::uint64_t passed = 0;
        for (; place.commas != 0 && commas != 0; place.commas--) {
          passed = commas;
          commas &= commas - 1;
        }
        if (passed != 0) place.field = byte(passed) + 1;
        if (place.commas == 0) {
          const std::uint64_t field_end = commas != 0 ? commas : text_end;
          if (field_end != 0) {
            place.field_end = byte(field_end);
            place.taking = false;
          }
        } else if (text_end != 0) {
          place.field_end = place.field;  // the text ended before the field began
          place.taking = false;
        }
      }
      if (marks.lf == 0) return;
      const std::uint64_t lf_bit = marks.lf & -marks.lf;
      put_line(place.field, place.field_end - place.field);
      place = line_start(column, byte(lf_bit) + 1);
      marks.drop_through(lf_bit);
    }
  });
  in.pos = limit;
}

// Takes the field of the line at the stream's place, which may run past the input block,
// reading it in pieces. Returns false when the input has no further line.
bool take_line_in_pieces(InStream& in, std::int32_t column) {
  Place place = line_start(column, nullptr);
  bool in_line = false;  // a piece has been read and the line's LF has not
  while (std::size_t len = textio::read_line(in, line, kLineBuffer)) {
    const bool ends = line[len - 1] == '\n';
    const char* end = line + len - (ends ? 1 : 0);
    if (place.taking) place.taking = take_field(line, end, place.commas);
    if (ends) {
      textio::put_char('\n');
      return true;
    }
    in_line = true;
  }
  if (in_line) textio::put_char('\n');
  return false;
}

void take_whole_lines_base(InStream& in, std::int32_t column) {
  take_whole_lines<textio::BaseScan>(in, column);
}

#if defined(TEXTIO_AVX2)
[[gnu::target("avx2")]] void take_whole_lines_avx2(InStream& in, std::int32_t column) {
  take_whole_lines<textio::Avx2Scan>(in, column);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  csv::program_name = "takefield";
  if (argc < 2) csv::usage_exit(kTakefieldUsage);
  // A negative column names no field: every line gives an empty one.
  const std::int32_t column = csv::parse_column(argv[1]);

  auto take_lines = take_whole_lines_base;
#if defined(TEXTIO_AVX2)
  if (textio::avx2_usable()) take_lines = take_whole_lines_avx2;
#endif
  do {
    take_lines(textio::std_in, column);
  } while (take_line_in_pieces(textio::std_in, column));
  csv::end_of_input();
}
