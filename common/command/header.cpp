// Columns by name: the fields of the input's first line, and the names looked up in them.
#include "header.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>

#include "exits.h"
#include "fields.h"
#include "lines.h"
#include "sys.h"
#include "textin.h"

namespace csv {

namespace {

using textio::InStream;

// A miss names the first line's first kShown names, each cut to kShownLen bytes: enough to
// see what the line holds, on one line of a terminal.
constexpr int kShown = 5;
constexpr std::size_t kShownLen = 24;

// What a miss says of the first line: its first names, its column count, and the bytes that
// show why a name is not among them.
struct Shown {
  char names[kShown][kShownLen + 3];  // room for "..." after a cut
  std::size_t lens[kShown] = {};
  std::int64_t columns = 0;
  bool utf16_mark = false;       // it starts with FF FE or FE FF
  bool nul = false;              // a NUL ended its text
  bool other_separator[3] = {};  // it holds a comma, a semicolon, a TAB (kSeparators)
};

constexpr char kSeparators[3] = {',', ';', '\t'};

// What a miss says after its name fits this: the shown names, quoted, and one cause.
constexpr std::size_t kMessageRoom = 512;
static_assert(kShown * (kShownLen + 3 + 4) + 200 < kMessageRoom);

// The names looked up, and the field of the first line that the pieces read so far end in:
// its column and the first bytes of its value, as many as the longest name (or a shown name)
// and one more, which is all that a compare with the names needs (a value that fills the room
// is longer than any).
struct Lookup {
  char** names;
  int count;
  std::int32_t* columns;
  bool quoted;
  char* value;
  std::size_t room;
  Shown& shown;
  std::size_t len = 0;
  textio::Unquoting u{};
  std::int64_t column = 0;
};

// Keeps the field's value as a shown name, its bytes that would break the message's line
// written as '?'.
void show_field(Lookup& l) {
  if (l.column >= kShown) return;
  char* const name = l.shown.names[l.column];
  std::size_t n = std::min(l.len, kShownLen);
  for (std::size_t i = 0; i < n; i++) {
    const auto c = static_cast<unsigned char>(l.value[i]);
    name[i] = c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  }
  if (l.len > kShownLen) {
    std::memcpy(name + n, "...", 3);
    n += 3;
  }
  l.shown.lens[l.column] = n;
}

// Adds the bytes [p, t) of the field to its value, up to the room.
void add_to_value(Lookup& l, const char* p, const char* t) {
  if (!l.quoted) {
    const std::size_t n = std::min<std::size_t>(t - p, l.room - l.len);
    std::memcpy(l.value + l.len, p, n);
    l.len += n;
    return;
  }
  // A value is no longer than its field: n bytes of the field store n at the most.
  while (p != t && l.len < l.room) {
    const std::size_t n = std::min<std::size_t>(t - p, l.room - l.len);
    l.len = static_cast<std::size_t>(textio::store_value(l.value + l.len, p, n, l.u) - l.value);
    p += n;
  }
}

// The field has ended: it gives its column to each name that is its value and has none yet.
// (A column past the largest that a number can give is no name's.)
void end_field(Lookup& l) {
  show_field(l);
  const std::string_view value(l.value, l.len);
  for (int i = 0; i < l.count; i++) {
    if (l.columns[i] < 0 && l.column <= INT32_MAX && value == l.names[i])
      l.columns[i] = static_cast<std::int32_t>(l.column);
  }
  l.column++;
  l.shown.columns = l.column;
  l.len = 0;
  l.u = {};
}

// Looks up the names in the fields of a piece of the first line, in the block b: its commas
// end fields, and where it ends the line, so does its end.
void look_up_piece(Lookup& l, const textio::Block& b, const textio::Piece& piece) {
  if (l.column == 0 && l.len == 0 && piece.t - piece.p >= 2) {
    const std::string_view start(piece.p, 2);
    l.shown.utf16_mark = start == "\xFF\xFE" || start == "\xFE\xFF";
  }
  for (int i = 0; i < 3; i++) {
    l.shown.other_separator[i] |=
        std::memchr(piece.p, kSeparators[i], static_cast<std::size_t>(piece.t - piece.p)) !=
        nullptr;
  }
  constexpr auto kStep = static_cast<std::ptrdiff_t>(textio::kViewBits);
  for (const char* p = piece.p; p < piece.t;) {
    const std::ptrdiff_t n = std::min(piece.t - p, kStep);
    const std::uint64_t v = b.commas_at(p) & ((std::uint64_t{1} << n) - 1);
    if (v == 0) {
      add_to_value(l, p, p + n);
      p += n;
      continue;
    }
    const char* const comma = p + std::countr_zero(v);
    add_to_value(l, p, comma);
    end_field(l);
    p = comma + 1;
  }
  if (piece.ends_line) end_field(l);
}

// Reads standard input's first line in `mode` through the stream s, looking up the names in its
// fields as its pieces come, and leaves standard input to read it again; false where the input has
// no line. Only a pipe's bytes are held: those read, for standard input to take first.
bool look_up_first_line(InStream& s, const textio::ReadMode& mode, Lookup& l) {
  textio::Kept kept;
  std::int64_t at = 0;
  const bool file = sys::file_size(0, at) >= 0;
  if (file) {
    // No end to the range: its reads stop where the first line ends, as any stream's do.
    textio::open_range(s, 0, at, INT64_MAX, mode);
  } else {
    textio::open_keeping(s, 0, kept, mode);
  }
  textio::LineCursor c{&s};
  bool found = false;
  while (!found && textio::next_block(c)) {
    while (!found && !textio::block_taken(c)) {
      const textio::Piece piece = textio::take_piece(c);
      look_up_piece(l, c.b, piece);
      found = piece.ends_line;
    }
  }
  if (s.error != 0) fail_read("input", s.error);
  // A NUL ends a line's text: the names stop at the first, and only the reading saw it.
  l.shown.nul = s.findings.nul_line == 1;
  if (file) {
    sys::seek(0, at);
  } else {
    textio::read_kept_first(kept, s.drained);
  }
  return found;
}

// Adds s to the message in buf, as far as its room goes.
void add(char* buf, std::size_t& len, std::size_t room, std::string_view s) {
  const std::size_t n = std::min(s.size(), room - len);
  std::memcpy(buf + len, s.data(), n);
  len += n;
}

// Adds to the message in buf the likely cause of a miss where the first line's bytes show one:
// UTF-16 text, a UTF-8 byte-order mark that is not at the data's start, or another separator
// than the one in force in a line of one field.
void add_cause(const Shown& shown, char separator, char* buf, std::size_t& len) {
  const std::string_view first(shown.names[0], shown.columns > 0 ? shown.lens[0] : 0);
  const std::size_t room = kMessageRoom;
  if (shown.utf16_mark || shown.nul) {
    add(buf, len, room,
        shown.utf16_mark ? "; it starts with a UTF-16 byte-order mark"
                         : "; it holds NULs, as UTF-16 text does");
    add(buf, len, room, ": convert the text first, with iconv -f UTF-16 -t UTF-8");
  } else if (first.starts_with("\xEF\xBB\xBF")) {
    add(buf, len, room, "; the first starts with a UTF-8 byte-order mark (EF BB BF)");
  } else if (shown.columns == 1) {
    for (int i = 0; i < 3; i++) {
      if (kSeparators[i] == separator || !shown.other_separator[i]) continue;
      const std::string_view in_force(&separator, 1), other(&kSeparators[i], 1);
      add(buf, len, room, "; it holds no ");
      add(buf, len, room, separator == '\t' ? "TAB" : "\"");
      if (separator != '\t') add(buf, len, room, in_force);
      add(buf, len, room, separator == '\t' ? " but holds " : "\" but holds ");
      if (other == "\t") {
        add(buf, len, room, "TABs: give --separator=tab");
        break;
      }
      for (std::string_view part :
           {std::string_view("\""), other, std::string_view("\": give --separator=\""), other,
            std::string_view("\"")})
        add(buf, len, room, part);
      break;
    }
  }
}

// What a miss says after its name: the first line's first names, and the likely cause where
// its bytes show one. The separator in force being `separator`.
std::string_view describe(const Shown& shown, char separator, char (&buf)[kMessageRoom]) {
  std::size_t len = 0;
  add(buf, len, sizeof buf, ", whose names are ");
  const auto count = static_cast<int>(std::min<std::int64_t>(shown.columns, kShown));
  for (int i = 0; i < count; i++) {
    const bool last = i + 1 == count && shown.columns <= kShown;
    add(buf, len, sizeof buf, i == 0 ? "\"" : last ? " and \"" : ", \"");
    add(buf, len, sizeof buf, {shown.names[i], shown.lens[i]});
    add(buf, len, sizeof buf, "\"");
  }
  if (shown.columns > kShown) {
    char digits[24];
    const auto [end, ec] =
        std::to_chars(std::begin(digits), std::end(digits), shown.columns - kShown);
    add(buf, len, sizeof buf, " and ");
    add(buf, len, sizeof buf, {digits, static_cast<std::size_t>(end - digits)});
    add(buf, len, sizeof buf, " more");
  }
  add_cause(shown, separator, buf, len);
  return {buf, len};
}

}  // namespace

void find_named_columns(char** names, int count, std::int32_t* columns,
                        const textio::ReadMode& mode) {
  for (int i = 0; i < count; i++) columns[i] = -1;
  std::size_t longest = 0;
  for (int i = 0; i < count; i++) longest = std::max(longest, std::strlen(names[i]));
  longest = std::max(longest, kShownLen);
  // From malloc: a stream holds its buffer and the buffer's index whole, and the C++ library's
  // operator new would bring its exceptions along.
  void* const room = std::malloc(sizeof(InStream));
  char* const value = static_cast<char*>(std::malloc(longest + 1));
  if (room == nullptr || value == nullptr) fail({"out of memory"});
  InStream* const s = new (room) InStream;
  Shown shown;
  Lookup l{names, count, columns, mode.quoted, value, longest + 1, shown};
  const bool has_line = look_up_first_line(*s, mode, l);
  std::free(value);
  std::free(room);
  char buf[kMessageRoom];
  const std::string_view why = has_line ? describe(shown, mode.separator, buf) : "";
  bool missing = false;
  for (int i = 0; i < count; i++) {
    if (columns[i] >= 0) continue;
    note({"no column is named \"", names[i],
          has_line ? "\" in the first line" : "\": the input is empty", why});
    missing = true;
  }
  if (missing) sys::exit(sys::kFailure);
}

}  // namespace csv
