// The SSE2 layer of the window scan, for x86 processors.
#pragma once

#include "scan.h"

namespace textio {

struct Sse2Layer {
  struct Window {
    __m128i v[4];
  };
  using Hits = Window;
  // Per lane, the least byte seen: with marks<false> an LF counted as 0xff, with marks<true>
  // each byte xor Ctrl-Z (so that a Ctrl-Z is the 0 that a min keeps); and the quotes'
  // compares, or-ed.
  struct Summary {
    __m128i least;
    __m128i quote;
  };
  static constexpr bool kPopcnt = false;
  static constexpr bool kExactLow = false;
  static constexpr bool kQuoteInRare = false;

  [[gnu::target("sse2")]] static void clear(Summary& seen) {
    // Each start value leaves its operation unchanged: 0xff for the unsigned min, 0 for the or.
    seen = {_mm_set1_epi8(-1), _mm_setzero_si128()};
  }
  // SSE2 has no unsigned less-or-equal for bytes, so a max with 26 does the test: it gives 26 back
  // exactly where the lane is at most 26. A TAB (9) becomes 26 and counts; an 'A' (65) stays 65
  // and does not.
  [[gnu::target("sse2")]] static bool maybe_rare(const Summary& seen) {
    const __m128i top = _mm_set1_epi8(kCtrlZ);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(seen.least, top), top)) != 0;
  }
  // Means a Ctrl-Z only after rare(), whose xor turns 26 into 0; after note_low() a 0 would be a
  // NUL.
  [[gnu::target("sse2")]] static bool ctrl_z_seen(const Summary& seen) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(seen.least, _mm_setzero_si128())) != 0;
  }
  [[gnu::target("sse2")]] static bool quote_seen(const Summary& seen) {
    return _mm_movemask_epi8(seen.quote) != 0;
  }
  static std::uint64_t prefix_xor(std::uint64_t x) { return prefix_xor_by_shifts(x); }

  // The loads are unaligned, so p may stand anywhere, but all 64 bytes from it must be readable.
  [[gnu::target("sse2")]] static Window load(const char* p) {
    const auto* v = reinterpret_cast<const __m128i*>(p);
    return {{_mm_loadu_si128(v), _mm_loadu_si128(v + 1), _mm_loadu_si128(v + 2),
             _mm_loadu_si128(v + 3)}};
  }
  [[gnu::target("sse2")]] static Hits eq(const Window& w, char c) {
    const __m128i b = _mm_set1_epi8(c);
    return {{_mm_cmpeq_epi8(w.v[0], b), _mm_cmpeq_epi8(w.v[1], b), _mm_cmpeq_epi8(w.v[2], b),
             _mm_cmpeq_epi8(w.v[3], b)}};
  }
  [[gnu::target("sse2")]] static std::uint64_t bits(const Hits& h) {
    // Byte i of register k becomes bit 16 k + i: a hit at byte 5 of v[2] is bit 37.
    return mask16(h.v[0]) | mask16(h.v[1]) << 16 | mask16(h.v[2]) << 32 | mask16(h.v[3]) << 48;
  }
  template <bool>
  [[gnu::target("sse2")]] static Hits rare(const Window& w, const Hits&, Summary& seen) {
    const __m128i z = _mm_set1_epi8(kCtrlZ);
    seen.least = _mm_min_epu8(_mm_min_epu8(seen.least, _mm_min_epu8(w.v[0] ^ z, w.v[1] ^ z)),
                              _mm_min_epu8(w.v[2] ^ z, w.v[3] ^ z));
    return {{rare_bytes(w.v[0]), rare_bytes(w.v[1]), rare_bytes(w.v[2]), rare_bytes(w.v[3])}};
  }
  template <bool>
  [[gnu::target("sse2")]] static void note_low(const Window& w, const Hits& lf, Summary& seen) {
    // The compare is 0xff at an LF, so the or lifts that byte from 10 to 0xff. Without it, any
    // window with an LF would make maybe_rare() true.
    seen.least =
        _mm_min_epu8(_mm_min_epu8(seen.least, _mm_min_epu8(w.v[0] | lf.v[0], w.v[1] | lf.v[1])),
                     _mm_min_epu8(w.v[2] | lf.v[2], w.v[3] | lf.v[3]));
  }
  [[gnu::target("sse2")]] static void note_quotes(const Window& w, Summary& seen) {
    const Hits q = eq(w, kQuote);
    seen.quote |= (q.v[0] | q.v[1]) | (q.v[2] | q.v[3]);
  }

 private:
  [[gnu::target("sse2"), gnu::always_inline]] static __m128i rare_bytes(__m128i b) {
    return _mm_cmpeq_epi8(b, _mm_setzero_si128()) | _mm_cmpeq_epi8(b, _mm_set1_epi8(kCr)) |
           _mm_cmpeq_epi8(b, _mm_set1_epi8(kCtrlZ));
  }
  // Widened to 64 bits here because bits() shifts the result by up to 48, more than an int can
  // take.
  [[gnu::target("sse2"), gnu::always_inline]] static std::uint64_t mask16(__m128i hits) {
    return static_cast<std::uint16_t>(_mm_movemask_epi8(hits));
  }
};
using Sse2Scan = WindowScan<Sse2Layer>;

}  // namespace textio
