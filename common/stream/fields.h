// The field search: a block of lines as a walk reads it, and finding the commas of a line in
// the block's comma bitmap, a view of up to 64 bytes at a time.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "quote.h"
#include "scan.h"
#include "text.h"

namespace textio {

// A block as the walk over its lines reads it, held in registers: stores through char
// pointers could otherwise change the stream's fields, and the compiler would load them again.
struct Block {
  const char* buf;          // the first byte of the block, to which the LFs' offsets count
  const char* end;          // after its last LF, or after a part
  const std::uint32_t* lf;  // the LFs of its lines
  const std::uint32_t* lf_end;
  const std::uint64_t* commas;  // the comma bitmap, bit i of word w for byte 64 w + i
  TextEnd text_end;
  const std::uint32_t* inner;  // the LFs inside quoted runs, up to a kNoLf; nullptr if none
  // The bitmap of its double quotes, as the commas', where the stream was asked for it;
  // nullptr where it was not, or where the block holds no quote.
  const std::uint64_t* quotes = nullptr;

  // The view of the comma bitmap from p on (see view_at).
  std::uint64_t commas_at(const char* p) const { return view_at(commas, p - buf); }

  // Finds field k, from 0 to 62, of the line whose text is [p, t), where p is the byte `at` of
  // the block (a walk that carries `at` from line to line saves working it out from p).
  // Returns false where the views cannot tell (a long line); else sets start, past t where
  // (and only where) the text has no field k, and stop, t at the most.
  //
  // One view at the line's start, with a comma put before the line, has field k between its
  // set bits k and k + 1:
  //
  //   line:            a b , c , d d d      k = 1: field "c"
  //   view << 1 | 1:   1 0 0 1 0 1 0 0 0    bit i + 1 for byte i, bit 0 the comma put before
  //   set bits k, k+1: before = 3, after = 5: start = p + 3, stop = p - 1 + 5
  //
  // Where that view ends before the comma after the field, a second view at the field's start
  // finds it.
  template <class Select>
  [[gnu::always_inline]] bool field_in_views(const char* p, std::size_t at, const char* t,
                                             unsigned k, const char*& start,
                                             const char*& stop) const {
    constexpr auto kSeen = static_cast<std::ptrdiff_t>(kViewBits);
    unsigned before, after;
    Select::nth_two(view_at(commas, at) << 1 | 1, k, before, after);
    start = p + before;
    stop = p - 1 + after;
    if (after == 64) {
      const std::uint64_t v = commas_at(start);
      stop = v != 0 ? start + std::countr_zero(v) : t - start <= kSeen ? t : nullptr;
    }
    if ((before == 64 || stop == nullptr) && t - p > kSeen) return false;
    stop = stop != nullptr && stop < t ? stop : t;
    return true;
  }

  // Passes k commas of [p, t), a view at a time: returns the place after the k-th, with k set
  // to 0, or t, with k less the commas passed.
  template <class Select>
  const char* pass_commas(const char* p, const char* t, std::uint32_t& k) const {
    constexpr auto kStep = static_cast<std::ptrdiff_t>(kViewBits);
    for (; k > 0 && p < t; p += kStep) {
      const std::uint64_t v = commas_at(p) & ((std::uint64_t{1} << std::min(t - p, kStep)) - 1);
      if (const auto n = static_cast<std::uint32_t>(std::popcount(v)); n < k) {
        k -= n;
        continue;
      }
      unsigned comma, next;
      Select::nth_two(v, k - 1, comma, next);
      k = 0;
      return p + comma + 1;
    }
    return k == 0 ? p : t;
  }
};

// Marks the commas (the bytes equal to separator) of [p, p + n) in bits, as a block's bitmap,
// with a zero word after them;
// with `quoted`, only those outside quoted runs, the first byte outside one. p must be
// readable up to a window past p + n.
void mark_commas(const char* p, std::size_t n, std::uint64_t* bits, bool quoted, char separator);

// Where the value of a field read in pieces stands: inside a quoted run, and whether the
// piece before ended in a quote inside one (which closes the run, unless the next byte is a
// quote too: a doubled quote, written once).
struct Unquoting {
  bool in_run = false;
  bool quote_before = false;
};

// Stores the value of [p, p + n), a field or a piece of one, at out: every quote that opens or
// closes a quoted run taken away, a doubled quote inside a run written once. Returns the end.
char* store_value(char* out, const char* p, std::size_t n, Unquoting& u);

// Adds [p, p + n) to the end of a stretch: what it does to the quote state to `quotes`, and its
// LFs to `lfs`. p must be readable up to a window past p + n.
void add_stretch(const char* p, std::size_t n, QuoteStretch& quotes, std::uint64_t& lfs);

}  // namespace textio
