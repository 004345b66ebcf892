// The text rules that every program follows, and where each is enforced.
//
// On the way in (textin.cpp unless said otherwise):
//   - Every CR is dropped, wherever it stands; a CR alone does not end a line. The index
//     takes a CR directly before an LF as the end of the line's text (TextEnd::before_lf)
//     rather than moving the block; any other CR is cut out by clean().
//   - The first Ctrl-Z ends the data: it and every byte after it are never read (clean()).
//   - An LF ends a line. A last line without one is given one (next_block()), so that every
//     line a program sees ends with its LF.
//   - A NUL ends the text of its line: the bytes after it, up to the LF, are read and
//     dropped, in every part of a line longer than the buffer (text_end() below, applied to
//     whole lines by the loops over them and to pieces by take_piece() in lines.h).
//   - Every other byte passes unchanged, bytes above 127 included.
// Fields: one byte separates the fields of a line, ',' unless --separator names another. The
// code calls that byte the comma, whatever it is: the comma bitmap, index_commas, mark_commas,
// pass_commas and Marks::comma all mean the separator in force, never ',' as such.
// On the way out (textout.h):
//   - Every LF leaves as CR LF (store_line_end(), put_string()); other bytes as they are.
//   - Output to a console leaves at once; to a file or pipe it is held in a buffer.
#pragma once

#include <cstdint>
#include <cstring>

namespace textio {

inline constexpr char kCr = 13;
inline constexpr char kCtrlZ = 26;

// Where the text of a block's lines ends, which the index tells from the block's rare bytes
// (NUL, CR and Ctrl-Z).
enum class TextEnd : std::uint8_t {
  at_lf,      // at the LF: the block holds no rare byte
  before_lf,  // one byte early where a CR or a NUL stands directly before the LF, the block's
              // only rare bytes
  at_nul,     // at the first NUL, else at the LF (the block's other CRs and Ctrl-Z are gone)
};

// The end of the text of [p, q), a line up to its LF or a part of one, in a block whose text
// ends as kEnd says. In a before_lf block q[-1] may be read with p == q: a block is padded in
// front.
template <TextEnd kEnd>
inline const char* text_end(const char* p, const char* q) {
  if constexpr (kEnd == TextEnd::at_lf) return q;
  if constexpr (kEnd == TextEnd::before_lf) return q - (q[-1] == kCr || q[-1] == '\0');
  const void* nul = p == q ? nullptr : std::memchr(p, '\0', q - p);
  return nul != nullptr ? static_cast<const char*>(nul) : q;
}

// Calls Walk::template run<kEnd>(args...) with kEnd the kind of text end given, so that a
// walk over a block's lines is built once for each kind.
template <class Walk, class... Args>
[[gnu::always_inline]] inline auto by_text_end(TextEnd kind, Args&&... args) {
  switch (kind) {
    case TextEnd::at_lf:
      return Walk::template run<TextEnd::at_lf>(args...);
    case TextEnd::before_lf:
      return Walk::template run<TextEnd::before_lf>(args...);
    case TextEnd::at_nul:
      break;
  }
  return Walk::template run<TextEnd::at_nul>(args...);
}

struct TextEndOf {
  template <TextEnd kEnd>
  static const char* run(const char* p, const char* q) {
    return text_end<kEnd>(p, q);
  }
};

// The same as text_end<kEnd>, with the kind known only as the program runs.
inline const char* text_end(TextEnd kind, const char* p, const char* q) {
  return by_text_end<TextEndOf>(kind, p, q);
}

// The text of a piece of a line, [p, q), up to the return value: a whole line, or one of
// the parts of a line longer than the buffer. `ended` carries the NUL rule from part to part:
// false at a line's start, it turns true at the NUL that ends the line's text, and the line's
// later parts then give no text.
inline const char* piece_text_end(TextEnd kind, const char* p, const char* q, bool& ended) {
  if (ended) return p;
  const char* const t = text_end(kind, p, q);
  ended = t != q;
  return t;
}

}  // namespace textio
