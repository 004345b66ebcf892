// Columns by name: the fields of the input's first line, and the names looked up in them.
#include "header.h"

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

// Reads the text of standard input's first line through the stream s, leaving standard input
// to read it again; false where the input has no line.
bool read_first_line(InStream& s, textio::Kept& line) {
  textio::Kept kept;
  std::int64_t at = 0;
  const bool file = sys::file_size(0, at) >= 0;
  if (file) {
    // No end to the range: its reads stop where the first line ends, as any stream's do.
    textio::open_range(s, 0, at, INT64_MAX);
  } else {
    textio::open_keeping(s, 0, kept);
  }
  s.index_commas = false;
  s.quoted = textio::std_in.quoted;
  s.separator = textio::std_in.separator;
  textio::LineCursor c{&s};
  bool found = false;
  while (!found && textio::next_block(c)) {
    while (!found && !textio::block_taken(c)) {
      const textio::Piece piece = textio::take_piece(c);
      textio::keep(line, piece.p, static_cast<std::size_t>(piece.t - piece.p));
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

// The value of a field: its bytes, or with quoted runs, those without their quotes (in `room`,
// which holds as many bytes as the field).
std::string_view value_of(const char* p, std::size_t n, bool quoted, char* room) {
  if (!quoted) return {p, n};
  textio::Unquoting u;
  return {room, static_cast<std::size_t>(textio::store_value(room, p, n, u) - room)};
}

}  // namespace

void find_named_columns(char** names, int count, std::int32_t* columns) {
  for (int i = 0; i < count; i++) columns[i] = -1;
  // From malloc: a stream holds 1.6 MiB, and the C++ library's operator new would bring its
  // exceptions along.
  void* const room = std::malloc(sizeof(InStream));
  if (room == nullptr) fail({"out of memory"});
  InStream* const s = new (room) InStream;
  textio::Kept line;
  const bool has_line = read_first_line(*s, line);
  std::free(room);
  const bool quoted = textio::std_in.quoted;
  if (has_line) {
    std::uint64_t* const commas =
        static_cast<std::uint64_t*>(std::calloc(line.len / textio::kWindow + 2, 8));
    char* const value_room = static_cast<char*>(std::malloc(line.len + 1));
    if (commas == nullptr || value_room == nullptr) fail({"out of memory"});
    textio::mark_commas(line.bytes, line.len, commas, quoted, textio::std_in.separator);
    std::size_t start = 0;
    for (std::int32_t column = 0;; column++) {
      std::size_t stop = start;
      while (stop < line.len && (commas[stop / 64] >> (stop % 64) & 1) == 0) stop++;
      const std::string_view value = value_of(line.bytes + start, stop - start, quoted, value_room);
      for (int i = 0; i < count; i++) {
        if (columns[i] < 0 && value == names[i]) columns[i] = column;
      }
      if (stop == line.len) break;
      start = stop + 1;
    }
    std::free(value_room);
    std::free(commas);
  }
  std::free(line.bytes);
  bool missing = false;
  for (int i = 0; i < count; i++) {
    if (columns[i] >= 0) continue;
    note({"no column is named \"", names[i],
          has_line ? "\" in the first line" : "\": the input is empty"});
    missing = true;
  }
  if (missing) sys::exit(255);
}

}  // namespace csv
