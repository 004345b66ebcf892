// takefield: writes one column of every comma-separated line of standard input.
// Unlike cut -d, -f: columns count from 0, a line without the field gives an empty line (never
// the whole line), and every line leaves with CR LF.
#include <cstdint>
#include <string_view>

#include "args.h"
#include "column.h"
#include "exits.h"
#include "lines.h"
#include "usage.h"

namespace {

using textio::Block;

// Where a line stands in the search for the field: carried from part to part of a long line.
struct Place {
  std::uint32_t commas;  // commas still to pass before the field starts
  bool taking;           // the field's end is still to come
};

Place line_start(std::int32_t column) {
  return {static_cast<std::uint32_t>(column), column >= 0};
}

// The bytes of the field that lie in [p, t), a line's text or a part of it, passing the
// commas before the field.
template <class Select>
std::string_view take_text(const Block& b, const char* p, const char* t, Place& place) {
  if (!place.taking) return {p, 0};
  p = b.pass_commas<Select>(p, t, place.commas);
  if (place.commas > 0) return {t, 0};
  std::uint32_t next = 1;
  const char* const after = b.pass_commas<Select>(p, t, next);
  place.taking = next != 0;
  return {p, static_cast<std::size_t>((place.taking ? t : after - 1) - p)};
}

// A long line's place, from its first part on.
struct LongPlace {
  Place place;
  bool started = false;
};

struct TakeField {
  // A negative column names no field: every line gives an empty one.
  using Args = std::int32_t;
  using Long = LongPlace;

  // The field of a line: from views of the bitmap where they hold it, else by passing its
  // commas.
  template <class Kernels>
  [[gnu::always_inline]] static char* line(std::int32_t column, const Block& b, const char* p,
                                           std::size_t at, const char* t, char* out) {
    using Select = typename Kernels::Select;
    const char *start, *stop;
    if (static_cast<std::uint32_t>(column) < 63 &&
        b.field_in_views<Select>(p, at, t, column, start, stop)) {
      return textio::wild_copy(out, start, stop > start ? stop - start : 0);
    }
    Place place = line_start(column);
    const std::string_view field = take_text<Select>(b, p, t, place);
    return textio::wild_copy(out, field.data(), field.size());
  }

  template <class Kernels>
  static void part(std::int32_t column, LongPlace& held, const Block& b, const char* p,
                   const char* t) {
    if (!held.started) held = {line_start(column), true};
    textio::put_data(take_text<typename Kernels::Select>(b, p, t, held.place));
  }

  template <class Kernels>
  static void end_long(std::int32_t, LongPlace& held) {
    held.started = false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  csv::program_name = "takefield";
  csv::take_options(argc, argv);
  csv::check_arguments(argc, argv, 1, 1, 1, kTakefieldAbout, kTakefieldUsage);
  textio::walk_lines<TakeField>(csv::parse_column(argv[1]));
  csv::end_of_input();
}
