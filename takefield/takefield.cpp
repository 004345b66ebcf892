// takefield: writes one column of every comma-separated line of standard input.
// Unlike cut -d, -f: columns count from 0, a line without the field gives an empty line (never
// the whole line), and every line leaves with CR LF.
#include <bit>
#include <cstdint>
#include <string_view>

#include "args.h"
#include "column.h"
#include "exits.h"
#include "header.h"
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

// The field of a line: from views of the bitmap where they hold it, else by passing its
// commas. Sets `seen` where the line has it.
template <class Select>
[[gnu::always_inline]] inline std::string_view field_of(std::int32_t column, const Block& b,
                                                        const char* p, std::size_t at,
                                                        const char* t, bool& seen) {
  const char *start, *stop;
  if (static_cast<std::uint32_t>(column) < 63 &&
      b.field_in_views<Select>(p, at, t, column, start, stop)) {
    seen = seen || start <= t;
    return {start, static_cast<std::size_t>(stop > start ? stop - start : 0)};
  }
  // While no line has had the column, lines are expected to lack it: one of up to two views
  // whose field starts past the first is told from the commas of both at once.
  constexpr auto kSeen = static_cast<std::ptrdiff_t>(textio::kViewBits);
  if (const std::ptrdiff_t n = t - p;
      !seen && static_cast<std::uint32_t>(column) < 63 && n > kSeen && n <= 2 * kSeen) {
    const std::uint64_t first = textio::view_at(b.commas, at) & ((std::uint64_t{1} << kSeen) - 1);
    if (const auto before = static_cast<std::uint32_t>(std::popcount(first));
        static_cast<std::uint32_t>(column) > before) {
      const std::uint64_t second =
          textio::view_at(b.commas, at + kSeen) & ((std::uint64_t{1} << (n - kSeen)) - 1);
      unsigned comma, next;
      Select::nth_two(second, static_cast<std::uint32_t>(column) - 1 - before, comma, next);
      if (comma == 64) return {t, 0};
      seen = true;
      start = p + kSeen + comma + 1;
      return {start, static_cast<std::size_t>((next == 64 ? t : p + kSeen + next) - start)};
    }
  }
  Place place = line_start(column);
  const std::string_view field = take_text<Select>(b, p, t, place);
  seen = seen || place.commas == 0;
  return field;
}

struct TakeField {
  // A negative column names no field: every line gives an empty one.
  using Args = std::int32_t;
  using Long = LongPlace;

  static std::int32_t watched(std::int32_t column) { return column; }

  template <class Kernels>
  [[gnu::always_inline]] static char* line(std::int32_t column, const Block& b, const char* p,
                                           std::size_t at, const char* t, char* out, bool& seen) {
    const std::string_view field = field_of<typename Kernels::Select>(column, b, p, at, t, seen);
    return textio::wild_copy(out, field.data(), field.size());
  }

  template <class Kernels>
  static void part(std::int32_t column, LongPlace& held, const Block& b, const char* p,
                   const char* t) {
    if (!held.started) held = {line_start(column), true};
    textio::put_data(take_text<typename Kernels::Select>(b, p, t, held.place));
  }

  template <class Kernels>
  static bool end_long(std::int32_t, LongPlace& held) {
    held.started = false;
    return held.place.commas == 0;
  }
};

// A long line's place, and the value's state from part to part.
struct LongValue {
  LongPlace at;
  textio::Unquoting value;
};

// takefield --unquote: the value of each line's field.
struct TakeValue {
  using Args = std::int32_t;
  using Long = LongValue;

  static std::int32_t watched(std::int32_t column) { return column; }

  // The usual field is bare or quoted once, "...": told by a view of the quote bitmap at its
  // start, and copied as it is or without its two quotes. Any other takes the byte loop.
  template <class Kernels>
  [[gnu::always_inline]] static char* line(std::int32_t column, const Block& b, const char* p,
                                           std::size_t at, const char* t, char* out, bool& seen) {
    const std::string_view f = field_of<typename Kernels::Select>(column, b, p, at, t, seen);
    const std::size_t n = f.size();
    if (b.quotes == nullptr || n == 0) return textio::wild_copy(out, f.data(), n);
    if (n <= textio::kViewBits) {
      // The view's bits can be trusted for the field's n bytes.
      const std::uint64_t quotes =
          textio::view_at(b.quotes, f.data() - b.buf) & ((std::uint64_t{1} << n) - 1);
      if (quotes == 0) return textio::wild_copy(out, f.data(), n);
      if (n >= 2 && quotes == (1 | std::uint64_t{1} << (n - 1)))
        return textio::wild_copy(out, f.data() + 1, n - 2);
    }
    textio::Unquoting u;
    return textio::store_value(out, f.data(), n, u);
  }

  template <class Kernels>
  static void part(std::int32_t column, LongValue& held, const Block& b, const char* p,
                   const char* t) {
    if (!held.at.started) held = {{line_start(column), true}, {}};
    const std::string_view f = take_text<typename Kernels::Select>(b, p, t, held.at.place);
    // Written as a piece of the data, whose LFs leave as its line end.
    char* const room = textio::out_room(2 * f.size());
    char* out = textio::store_value(room, f.data(), f.size(), held.value);
    if (!textio::data_lf) out = textio::expand_lfs(room, out);
    textio::out_done(out);
  }

  template <class Kernels>
  static bool end_long(std::int32_t, LongValue& held) {
    const bool seen = held.at.place.commas == 0;
    held = {};
    return seen;
  }
};

}  // namespace

int main(int argc, char** argv) {
  csv::set_program_name("takefield");
  const csv::Options options = csv::take_options(argc, argv);
  csv::check_arguments(argc, argv, 1, 1, options.header ? 0 : 1, kTakefieldAbout, kTakefieldUsage);
  std::int32_t column;
  if (options.header) {
    csv::find_named_columns(argv + 1, 1, &column, options.read);
  } else {
    column = csv::parse_column(argv[1]);
  }
  if (options.unquote) {
    // The value's fast path reads the block's quote bitmap.
    textio::ReadMode mode = options.read;
    mode.index_quotes = true;
    textio::walk_lines<TakeValue>(column, mode);
  } else {
    textio::walk_lines<TakeField>(column, options.read);
  }
  // A column that no line has is noted at the end.
  csv::end_of_input(column);
}
