// Columns by name: the fields of the input's first line, and the names looked up in them.
#include "header.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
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

// The names looked up, and the field of the first line that the pieces read so far end in:
// its column and the first bytes of its value, as many as the longest name and one more, which
// is all that a compare with the names needs (a value that fills the room is longer than any).
struct Lookup {
  char** names;
  int count;
  std::int32_t* columns;
  bool quoted;
  char* value;
  std::size_t room;
  std::size_t len = 0;
  textio::Unquoting u{};
  std::int64_t column = 0;
};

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
  const std::string_view value(l.value, l.len);
  for (int i = 0; i < l.count; i++) {
    if (l.columns[i] < 0 && l.column <= INT32_MAX && value == l.names[i])
      l.columns[i] = static_cast<std::int32_t>(l.column);
  }
  l.column++;
  l.len = 0;
  l.u = {};
}

// Looks up the names in the fields of a piece of the first line, in the block b: its commas
// end fields, and where it ends the line, so does its end.
void look_up_piece(Lookup& l, const textio::Block& b, const textio::Piece& piece) {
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
  if (file) {
    sys::seek(0, at);
  } else {
    textio::read_kept_first(kept, s.drained);
  }
  return found;
}

}  // namespace

void find_named_columns(char** names, int count, std::int32_t* columns,
                        const textio::ReadMode& mode) {
  for (int i = 0; i < count; i++) columns[i] = -1;
  std::size_t longest = 0;
  for (int i = 0; i < count; i++) longest = std::max(longest, std::strlen(names[i]));
  // From malloc: a stream holds its buffer and the buffer's index whole, and the C++ library's
  // operator new would bring its exceptions along.
  void* const room = std::malloc(sizeof(InStream));
  char* const value = static_cast<char*>(std::malloc(longest + 1));
  if (room == nullptr || value == nullptr) fail({"out of memory"});
  InStream* const s = new (room) InStream;
  Lookup l{names, count, columns, mode.quoted, value, longest + 1};
  const bool has_line = look_up_first_line(*s, mode, l);
  std::free(value);
  std::free(room);
  bool missing = false;
  for (int i = 0; i < count; i++) {
    if (columns[i] >= 0) continue;
    note({"no column is named \"", names[i],
          has_line ? "\" in the first line" : "\": the input is empty"});
    missing = true;
  }
  if (missing) sys::exit(sys::kFailure);
}

}  // namespace csv
