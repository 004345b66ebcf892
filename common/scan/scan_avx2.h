// The AVX2 layer of the window scan, for x86 processors.
#pragma once

#include "scan.h"

namespace textio {

struct Avx2Layer {
  struct Window {
    __m256i v[2];
  };
  using Hits = Window;
  // The least byte seen in marks<true>, each byte xor Ctrl-Z (so that a Ctrl-Z is the 0 that a
  // min keeps); the lanes of rare bytes, found exactly in marks<false> (of rare bytes or
  // quotes, which maybe_rare then tells as one, with the quote in the rare test); the lanes
  // of quotes; and, in marks<true> with the quote in the rare test, those of Ctrl-Z or quotes.
  struct Summary {
    __m256i least;
    __m256i hits;
    __m256i quotes;
    __m256i ctrl_z_or_quote;
  };
  static constexpr bool kPopcnt = true;  // built where the processor has popcnt
  // maybe_rare is exact: a TAB or any other low byte is not taken for a rare one.
  static constexpr bool kExactLow = true;
  // The rare test's lookup takes the quote in the same shuffle and compare.
  static constexpr bool kQuoteInRare = true;

  [[gnu::target("avx2")]] static void clear(Summary& seen) {
    seen = {_mm256_set1_epi8(-1), _mm256_setzero_si256(), _mm256_setzero_si256(),
            _mm256_setzero_si256()};
  }
  [[gnu::target("avx2")]] static bool maybe_rare(const Summary& seen) {
    return _mm256_movemask_epi8(seen.hits) != 0;
  }
  [[gnu::target("avx2")]] static bool ctrl_z_seen(const Summary& seen) {
    return _mm256_movemask_epi8(_mm256_cmpeq_epi8(seen.least, _mm256_setzero_si256()) |
                                seen.ctrl_z_or_quote) != 0;
  }
  [[gnu::target("avx2")]] static bool quote_seen(const Summary& seen) {
    return _mm256_movemask_epi8(seen.quotes | seen.ctrl_z_or_quote) != 0;
  }
  // A carry-less multiply by all ones: bit i of the product is the xor of bits 0 to i.
  [[gnu::target("pclmul,sse2")]] static std::uint64_t prefix_xor(std::uint64_t x) {
    const __m128i product = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(x)),
                                                 _mm_set1_epi8(-1), 0);
    std::uint64_t low;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&low), product);
    return low;
  }

  [[gnu::target("avx2")]] static Window load(const char* p) {
    return {{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))}};
  }
  [[gnu::target("avx2")]] static Hits eq(const Window& w, char c) {
    const __m256i b = _mm256_set1_epi8(c);
    return {{_mm256_cmpeq_epi8(w.v[0], b), _mm256_cmpeq_epi8(w.v[1], b)}};
  }
  [[gnu::target("avx2")]] static std::uint64_t bits(const Hits& h) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(h.v[0])) |
           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(h.v[1]))} << 32;
  }
  // With kWithQuote one lookup tells a Ctrl-Z or a quote: two compares fewer than a min for the
  // Ctrl-Z and compares for the quote, in the index of every block of CR LF text.
  template <bool kWithQuote>
  [[gnu::target("avx2")]] static Hits rare(const Window& w, const Hits&, Summary& seen) {
    if constexpr (kWithQuote) {
      seen.ctrl_z_or_quote |= ctrl_z_or_quote(w.v[0]) | ctrl_z_or_quote(w.v[1]);
    } else {
      const __m256i z = _mm256_set1_epi8(kCtrlZ);
      seen.least = _mm256_min_epu8(seen.least, _mm256_min_epu8(w.v[0] ^ z, w.v[1] ^ z));
    }
    return {{rare_bytes<false>(w.v[0]), rare_bytes<false>(w.v[1])}};
  }
  template <bool kWithQuote>
  [[gnu::target("avx2")]] static void note_low(const Window& w, const Hits&, Summary& seen) {
    seen.hits |= rare_bytes<kWithQuote>(w.v[0]) | rare_bytes<kWithQuote>(w.v[1]);
  }
  [[gnu::target("avx2")]] static void note_quotes(const Window& w, Summary& seen) {
    const Hits q = eq(w, kQuote);
    seen.quotes |= q.v[0] | q.v[1];
  }

 private:
  // A byte equals its entry in this table (by its low four bits) only when it is NUL, CR or
  // Ctrl-Z, or with kWithQuote also a double quote: one shuffle and one compare in place of
  // three or four compares.
  template <bool kWithQuote>
  [[gnu::target("avx2"), gnu::always_inline]] static __m256i rare_bytes(__m256i b) {
    constexpr char x = -128;  // matches no byte: a byte with its high bit shuffles to 0
    constexpr char q = kWithQuote ? kQuote : x;
    const __m256i table = _mm256_setr_epi8(0, x, q, x, x, x, x, x, x, x, kCtrlZ, x, x, kCr, x, x, 0,
                                           x, q, x, x, x, x, x, x, x, kCtrlZ, x, x, kCr, x, x);
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, b), b);
  }

  // The same for a Ctrl-Z or a double quote alone.
  [[gnu::target("avx2"), gnu::always_inline]] static __m256i ctrl_z_or_quote(__m256i b) {
    constexpr char x = -128;
    constexpr char q = kQuote;
    const __m256i table = _mm256_setr_epi8(x, x, q, x, x, x, x, x, x, x, kCtrlZ, x, x, x, x, x, x,
                                           x, q, x, x, x, x, x, x, x, kCtrlZ, x, x, x, x, x);
    return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(table, b), b);
  }
};
using Avx2Scan = WindowScan<Avx2Layer>;

}  // namespace textio
