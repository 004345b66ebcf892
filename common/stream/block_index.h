// The index of a block of a text input stream, built in one pass over its 64-byte windows: the
// comma bitmap, the offsets of the LFs, the rare bytes and the quoted runs. For textin.cpp,
// which chooses the form for each block.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "quote.h"
#include "scan.h"
#include "textin.h"

namespace textio {

// What the index found: rare bytes anywhere; anywhere but directly before an LF; and whether
// a Ctrl-Z is among them (the last two are known only where the rare bytes are placed, and are
// true where they are not). Also whether a quote came (where quotes are noted or marked) and
// the quote state at the block's data end (where they are marked). Where quotes are marked,
// the offset of the first that opened a run inside a field (kNoLf where none did).
struct Found {
  bool any;
  bool not_before_lf;
  bool ctrl_z;
  bool quote;
  QuoteState at_end;
  std::uint32_t inner_quote = kNoLf;
};

// Stores the offsets of the LFs that a window's mask marks; returns the place after them.
// Two stores take the usual window's LFs without a branch; a loop takes any more. With
// kPopcnt the processor counts the marks in one step.
template <bool kPopcnt>
[[gnu::always_inline]] inline std::uint32_t* store_lfs(std::uint32_t* lf, std::uint64_t mask,
                                                       std::uint32_t offset) {
  const std::uint64_t rest = mask & (mask - 1);
  lf[0] = offset + std::countr_zero(mask);
  lf[1] = offset + std::countr_zero(rest);
  std::uint64_t more = rest & (rest - 1);
  if constexpr (kPopcnt) {
    const int n = std::popcount(mask);
    if (more != 0) [[unlikely]] {
      for (std::uint32_t* p = lf + 2; more != 0; more &= more - 1)
        *p++ = offset + std::countr_zero(more);
    }
    return lf + n;
  }
  lf += (mask != 0) + (rest != 0);
  for (; more != 0; more &= more - 1) *lf++ = offset + std::countr_zero(more);
  return lf;
}

// Returns `first`, or where it is kNoLf the offset of the first quote of `opens`, the quotes
// of the window at `at` that open a run inside a field by what the window shows; that of its
// first byte is judged by the byte before it, the window before's, or the block's `before`,
// looked at here. Inlined, and by value: a call, or a reference to the index's state, would
// keep that state out of registers in every window of a quoted block.
[[gnu::always_inline]] inline std::uint32_t note_inner_quote(const char* buf, std::size_t at,
                                                             std::uint64_t opens, char separator,
                                                             char before_block,
                                                             std::uint32_t first) {
  if ((opens & 1) != 0) {
    const char before = at > 0 ? buf[at - 1] : before_block;
    if (!QuoteState::opens_in_field_after(before, separator)) opens &= ~std::uint64_t{1};
  }
  if (opens != 0 && first == kNoLf) return static_cast<std::uint32_t>(at + std::countr_zero(opens));
  return first;
}

// The index of one block, built a window at a time in the block's order (index_block): the
// comma bitmap (when wanted) and the offsets of the LFs. With kRare, it marks the rare bytes and
// tells whether any stands other than directly before an LF; else only whether the block may
// hold one. With Quotes::mark, the commas and LFs inside quoted runs are left out of the bitmap
// and the LFs, and the LFs inside go to the stream's inner list; with Quotes::watch, only
// whether a quote came is told (with kQuoteInRare, in the cheap index, as one answer with the
// rare bytes where the scan can).
template <class Scan, bool kCommas, bool kRare, Quotes kQuotes, bool kQuoteInRare,
          bool kQuoteBitmap>
struct BlockIndex {
  InStream& s;
  const char* const buf = s.buf();
  const char separator = s.separator;
  std::uint32_t* lf = s.lfs;
  std::uint32_t* inner = s.inner_lfs;
  std::uint64_t* comma_word = s.commas;
  std::uint64_t* quote_word = s.quotes;
  std::uint64_t any = 0;
  std::uint64_t not_before_lf = 0;
  std::uint64_t last_rare = 0;  // bit 0: the window before ended with a rare byte
  std::uint64_t quotes = 0;
  QuoteWindows<Scan> runs{s.run};
  std::uint32_t inner_quote = kNoLf;

  // Takes the commas and LFs inside quoted runs out of the window's marks, the LFs to the inner
  // list, and notes a quote that opens a run inside a field. Only where fields are read:
  // joinlines writes records whole, and has no separators marked.
  [[gnu::always_inline]] void take_runs(Marks& m, std::size_t at) {
    if (runs.quiet(m)) return;
    const std::uint64_t inside = runs.inside(m, at > 0 ? buf[at - 1] : s.before);
    if constexpr (kCommas) {
      if (const std::uint64_t opens = QuoteWindows<Scan>::opens_in_field(m, inside); opens != 0)
          [[unlikely]] {
        inner_quote = note_inner_quote(buf, at, opens, separator, s.before, inner_quote);
      }
    }
    quotes |= m.quote;
    m.comma &= ~inside;
    if (const std::uint64_t inner_lf = m.lf & inside; inner_lf != 0) {
      inner = store_lfs<Scan::kPopcnt>(inner, inner_lf, static_cast<std::uint32_t>(at));
      m.lf &= ~inside;
    }
  }

  // Adds the window at offset `at` of the block to the index.
  [[gnu::always_inline]] void add(Marks m, std::size_t at) {
    if constexpr (kQuotes == Quotes::mark) take_runs(m, at);
    if constexpr (kCommas) *comma_word++ = m.comma;
    if constexpr (kQuoteBitmap) *quote_word++ = m.quote;
    lf = store_lfs<Scan::kPopcnt>(lf, m.lf, static_cast<std::uint32_t>(at));
    any |= m.rare;
    // A rare byte is before an LF where the next bit of the LF mask is set; the window's
    // last byte is checked against the next window's first.
    not_before_lf |= (m.rare & ~(m.lf >> 1) & ~(std::uint64_t{1} << 63)) | (last_rare & ~m.lf);
    last_rare = m.rare >> 63;
  }

  // Adds the last window, at `at`, of which the data holds the first len - at bytes: its marks,
  // rare bytes included, are kept only up to the data's end. Where the rare bytes are placed, a
  // Ctrl-Z past the end may still be noted: the exact rules then find none. So may a quote
  // past the end where quotes are noted: a block read again.
  [[gnu::always_inline]] void add_last(std::size_t at, std::size_t len,
                                       typename Scan::Summary& seen) {
    typename Scan::Summary tail_seen;
    Scan::clear(tail_seen);
    const Marks m =
        Scan::template marks<true, kQuotes>(buf + at, kRare ? seen : tail_seen, separator);
    const std::uint64_t mine = (std::uint64_t{1} << (len - at)) - 1;
    add({m.comma & mine, m.lf & mine, m.rare & mine, m.quote & mine}, at);
    if constexpr (!kRare && kQuotes == Quotes::watch) quotes |= Scan::quote_seen(tail_seen);
  }

  // Ends the stream's lists after the block's last window; returns what the index found.
  [[gnu::always_inline]] Found end(const typename Scan::Summary& seen) {
    // The view of the last window's bytes reads the word after it.
    *comma_word = 0;
    if constexpr (kQuoteBitmap) *quote_word = 0;
    s.lf = s.lfs;
    s.lf_end = lf;
    *inner = kNoLf;
    s.inner = inner != s.inner_lfs ? s.inner_lfs : nullptr;
    if constexpr (kQuotes == Quotes::watch) quotes |= Scan::quote_seen(seen);
    if constexpr (!kRare)
      return {
          any != 0 || Scan::maybe_rare(seen), true, true, quotes != 0, runs.state(), inner_quote};
    return {any != 0,
            (not_before_lf | last_rare) != 0,
            Scan::ctrl_z_seen(seen),
            quotes != 0,
            runs.state(),
            inner_quote};
  }
};

// Indexes the first len bytes of the buffer in one pass (BlockIndex).
template <class Scan, bool kCommas, bool kRare, Quotes kQuotes, bool kQuoteInRare = false,
          bool kQuoteBitmap = false>
[[gnu::always_inline]] inline Found index_block(InStream& s, std::size_t len) {
  BlockIndex<Scan, kCommas, kRare, kQuotes, kQuoteInRare, kQuoteBitmap> b{s};
  // Apart from b, whose state stays in registers only while its address is never taken.
  typename Scan::Summary seen;
  Scan::clear(seen);
  std::size_t at = 0;
  for (; len - at >= kWindow; at += kWindow)
    b.add(Scan::template marks<kRare, kQuotes, kQuoteInRare>(b.buf + at, seen, b.separator), at);
  if (at < len) b.add_last(at, len, seen);
  return b.end(seen);
}

}  // namespace textio
