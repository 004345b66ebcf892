// The bit kernels beneath the block index: scans that mark the commas, LFs and rare bytes of
// a 64-byte window, one bit a byte in byte order, and selects that find the k-th comma in a
// 64-bit view of the comma bitmap. Which of them a program runs is chosen once, at start-up,
// by kernels.h.
//
// Every mask is in byte order, bit i for byte i of the window (or view):
//
//   bytes:  a , b b , c \n
//   bit:    0 1 2 3 4 5 6      comma = ...0010010  (bits 1 and 4)   lf = ...1000000
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "text.h"

// On x86 (32- and 64-bit, any system) the SSE2 and AVX2 scans and the pdep select are built,
// each function with the instruction sets it needs as a target attribute, so that the rest
// of the program assumes none of them; kernels.h chooses among them at start-up by what this
// process may run. CSV_PORTABLE leaves them out, so that the plain 64-bit word scan is built
// and tested on x86 too.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(CSV_PORTABLE)
#define TEXTIO_X86 1
#include <immintrin.h>
#endif

// Every AArch64 processor has NEON, so a little-endian arm64 build takes it as its base scan.
#if defined(__aarch64__) && defined(__ARM_NEON) && defined(__AARCH64EL__) && !defined(CSV_PORTABLE)
#define TEXTIO_NEON 1
#include <arm_neon.h>
#endif

namespace textio {

inline constexpr std::size_t kWindow = 64;

inline constexpr char kQuote = '"';

// The marks of a 64-byte window, bit i for byte i: its commas, its LFs, its rare bytes (NUL,
// CR and Ctrl-Z), which need more than the plain rule where they stand, and its double quotes.
struct Marks {
  std::uint64_t comma;
  std::uint64_t lf;
  std::uint64_t rare;
  std::uint64_t quote = 0;
};

// What a scan does with double quotes: nothing; watch for them, telling in its summary
// whether one has come; or mark them (Marks::quote), for a reading of quoted fields.
enum class Quotes : std::uint8_t { off, watch, mark };

// Bit i of the result is the xor of bits 0 to i of x. Of a window's quote marks, it is the
// bytes inside quoted runs: set from the quote that opens a run up to the byte before the one
// that closes it. Six shifts, each doubling the run of bits already folded in:
//
//   quotes:      0 1 0 0 1 0 1 0     (bit 0 first)
//   prefix xor:  0 1 1 1 0 0 1 1
inline std::uint64_t prefix_xor_by_shifts(std::uint64_t x) {
  for (int shift = 1; shift < 64; shift *= 2) x ^= x << shift;
  return x;
}

// The classification of a window, written once over a processor's layer L; its "commas" are
// the bytes equal to the separator, a comma unless --separator says otherwise. A layer holds a
// window as it likes (Window) and the bytes of a test as it likes (Hits), and gives:
//   load(p), eq(w, c), bits(hits)   the window at p; its bytes equal to c; their mask
//   rare<kWithQuote>(w, lf, seen)   its NUL, CR and Ctrl-Z bytes, noting a Ctrl-Z in seen (with
//                                   kWithQuote, a Ctrl-Z or a quote, where kQuoteInRare)
//   note_low<kWithQuote>(w, lf, seen)  notes whether a byte from NUL to Ctrl-Z other than an
//                                   LF came (with kWithQuote, or a quote, where kQuoteInRare)
//   note_quotes(w, seen)            notes whether a quote came
// and folds what it sees into a Summary that the caller keeps over a block's windows and reads
// once at the block's end, in the form that costs it least (a mask of high bits, the least
// byte seen):
//   - marks<false>, cheaper, leaves the rare bytes unmarked. Its summary tells whether a low
//     byte that may be rare has come (maybe_rare): where none has, the block holds no rare
//     byte. Where the layer has kExactLow, it tells whether a rare byte itself has come, so
//     that a TAB costs nothing.
//   - marks<true> marks the rare bytes. Its summary tells whether a Ctrl-Z has come
//     (ctrl_z_seen).
// Text seldom holds rare bytes, so most blocks are scanned the cheap way. With Quotes::watch
// the summary tells whether a quote has come (quote_seen). With kQuoteInRare, where the
// layer's rare test can take the quote too, it tells it only as one answer with the rare bytes
// in maybe_rare (the cheap form), or with a Ctrl-Z, ctrl_z_seen and quote_seen then both
// telling "a Ctrl-Z or a quote" (the form that marks rare bytes). With Quotes::mark the marks
// hold them, and prefix_xor, the processor's fastest, turns them into the bytes inside quoted
// runs.
template <class L>
struct WindowScan : L {
  template <bool kRare, Quotes kQuotes = Quotes::off, bool kQuoteInRare = false>
  [[gnu::always_inline]] static Marks marks(const char* p, typename L::Summary& seen,
                                            char separator = ',') {
    constexpr bool kWithQuote = kQuotes == Quotes::watch && kQuoteInRare && L::kQuoteInRare;
    const typename L::Window w = L::load(p);
    const typename L::Hits lf = L::eq(w, '\n');
    Marks m{L::bits(L::eq(w, separator)), L::bits(lf), 0};
    if constexpr (kRare) {
      m.rare = L::bits(L::template rare<kWithQuote>(w, lf, seen));
    } else {
      L::template note_low<kWithQuote>(w, lf, seen);
    }
    if constexpr (kQuotes == Quotes::watch && !kWithQuote) {
      L::note_quotes(w, seen);
    } else if constexpr (kQuotes == Quotes::mark) {
      m.quote = L::bits(L::eq(w, kQuote));
    }
    return m;
  }
};

// Calls f(0), ..., f(N - 1), written out: a layer's eight words or four registers stay in
// registers as separate values.
template <class F, std::size_t... i>
[[gnu::always_inline]] inline void each_of(F f, std::index_sequence<i...>) {
  (f(i), ...);
}
template <std::size_t N, class F>
[[gnu::always_inline]] inline void each_of(F f) {
  each_of(f, std::make_index_sequence<N>{});
}

// Eight bytes at a time in 64-bit words; the layer of the portable build, and built
// everywhere so that the layers can be compared.
struct WordLayer {
  using Window = std::array<std::uint64_t, 8>;
  using Hits = Window;  // the high bit of each byte that is a hit
  // The high bit of each byte that was low (marks<false>) or a Ctrl-Z (marks<true>), or-ed;
  // and of each byte that was a quote, give or take the bytes above one.
  struct Summary {
    std::uint64_t low;
    std::uint64_t quote;
  };
  static constexpr bool kPopcnt = false;
  static constexpr bool kExactLow = false;  // maybe_rare also says so of a TAB, say
  static constexpr bool kQuoteInRare = false;

  static void clear(Summary& seen) { seen = {0, 0}; }
  static bool maybe_rare(const Summary& seen) { return seen.low != 0; }
  static bool ctrl_z_seen(const Summary& seen) { return seen.low != 0; }
  static bool quote_seen(const Summary& seen) { return (seen.quote & ~kLow7) != 0; }
  static std::uint64_t prefix_xor(std::uint64_t x) { return prefix_xor_by_shifts(x); }

  [[gnu::always_inline]] static Window load(const char* p) {
    Window w;
    each_of<8>([&](std::size_t i) {
      std::memcpy(&w[i], p + 8 * i, 8);
      // The first byte in memory becomes the lowest byte of the word.
      if constexpr (std::endian::native == std::endian::big) w[i] = __builtin_bswap64(w[i]);
    });
    return w;
  }
  [[gnu::always_inline]] static Hits eq(const Window& w, char c) {
    Hits h;
    each_of<8>([&](std::size_t i) { h[i] = equal_bytes(w[i], c); });
    return h;
  }
  [[gnu::always_inline]] static std::uint64_t bits(const Hits& h) {
    std::uint64_t m = 0;
    each_of<8>([&](std::size_t i) { m |= gather(h[i]) << (8 * i); });
    return m;
  }
  template <bool>
  [[gnu::always_inline]] static Hits rare(const Window& w, const Hits& lf, Summary& seen) {
    Hits h{};
    each_of<8>([&](std::size_t i) {
      // Few words hold a low byte other than an LF, even in CR LF text: only they are told
      // apart.
      if ((below_bytes(w[i], kCtrlZ + 1) & ~lf[i]) != 0) {
        const std::uint64_t ctrl_z = equal_bytes(w[i], kCtrlZ);
        h[i] = equal_bytes(w[i], 0) | equal_bytes(w[i], kCr) | ctrl_z;
        seen.low |= ctrl_z;
      }
    });
    return h;
  }
  template <bool>
  [[gnu::always_inline]] static void note_low(const Window& w, const Hits& lf, Summary& seen) {
    each_of<8>([&](std::size_t i) { seen.low |= below_bytes(w[i], kCtrlZ + 1) & ~lf[i]; });
  }
  [[gnu::always_inline]] static void note_quotes(const Window& w, Summary& seen) {
    each_of<8>([&](std::size_t i) {
      // A zero byte of the xor sets its high bit; a borrow can set the high bits above it
      // too, but none where no byte is zero, which is all the summary asks.
      const std::uint64_t x = w[i] ^ (kOnes * static_cast<unsigned char>(kQuote));
      seen.quote |= (x - kOnes) & ~x;
    });
  }

 private:
  static constexpr std::uint64_t kOnes = 0x0101010101010101;
  static constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7f;

  // The high bit of each byte of x that equals c, exactly (no borrow runs into the next byte).
  static std::uint64_t equal_bytes(std::uint64_t x, char c) {
    x ^= kOnes * static_cast<unsigned char>(c);
    return ~(((x & kLow7) + kLow7) | x | kLow7);
  }

  // The high bit of each byte of x below n (n <= 128), exactly.
  static std::uint64_t below_bytes(std::uint64_t x, unsigned n) {
    return ~(((x & kLow7) + kOnes * (128 - n)) | x) & ~kLow7;
  }

  // The high bits of the eight bytes, as the eight low bits in byte order. Shifted down, the
  // high bit of byte k is bit 8 k; the multiplier's bit 56 - 7 k moves it to bit 56 + k of
  // the product. Its bits are 7, 14, ..., 56, and all 64 partial products fall on different
  // bits, so none carries into another:
  //
  //   high_bits >> 7:  0000000h 0000000g ... 0000000b 0000000a    (a from byte 0)
  //   product >> 56:   hgfedcba
  static std::uint64_t gather(std::uint64_t high_bits) {
    return ((high_bits >> 7) * 0x0102040810204080) >> 56;
  }
};
using WordScan = WindowScan<WordLayer>;

#if defined(TEXTIO_X86)
// The functions with a target attribute are not always_inline: built alone, a function of the
// base set could not take them in. The kernel row's flattened run, built with the row's sets,
// inlines them (kernels.h).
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
    seen = {_mm_set1_epi8(-1), _mm_setzero_si128()};
  }
  [[gnu::target("sse2")]] static bool maybe_rare(const Summary& seen) {
    const __m128i top = _mm_set1_epi8(kCtrlZ);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(seen.least, top), top)) != 0;
  }
  [[gnu::target("sse2")]] static bool ctrl_z_seen(const Summary& seen) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(seen.least, _mm_setzero_si128())) != 0;
  }
  [[gnu::target("sse2")]] static bool quote_seen(const Summary& seen) {
    return _mm_movemask_epi8(seen.quote) != 0;
  }
  static std::uint64_t prefix_xor(std::uint64_t x) { return prefix_xor_by_shifts(x); }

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
  [[gnu::target("sse2"), gnu::always_inline]] static std::uint64_t mask16(__m128i hits) {
    return static_cast<std::uint16_t>(_mm_movemask_epi8(hits));
  }
};
using Sse2Scan = WindowScan<Sse2Layer>;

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
#endif

#if defined(TEXTIO_NEON)
struct NeonLayer {
  // ld4 deals the window out to four registers, byte 4 j + k to lane j of register k: the
  // order in which bits() gathers them back.
  using Window = uint8x16x4_t;
  using Hits = uint8x16x4_t;
  // As Sse2Layer's.
  struct Summary {
    uint8x16_t least;
    uint8x16_t quote;
  };
  // cnt counts the bits of a vector register: with the moves there and back, fewer
  // instructions than store_lfs's count without it (bench/count-arm64).
  static constexpr bool kPopcnt = true;
  static constexpr bool kExactLow = false;
  static constexpr bool kQuoteInRare = false;

  static void clear(Summary& seen) { seen = {vdupq_n_u8(0xff), vdupq_n_u8(0)}; }
  static bool maybe_rare(const Summary& seen) { return vminvq_u8(seen.least) <= kCtrlZ; }
  static bool ctrl_z_seen(const Summary& seen) { return vminvq_u8(seen.least) == 0; }
  static bool quote_seen(const Summary& seen) { return vmaxvq_u8(seen.quote) != 0; }
  static std::uint64_t prefix_xor(std::uint64_t x) { return prefix_xor_by_shifts(x); }

  [[gnu::always_inline]] static Window load(const char* p) {
    return vld4q_u8(reinterpret_cast<const std::uint8_t*>(p));
  }
  [[gnu::always_inline]] static Hits eq(const Window& w, char c) {
    const uint8x16_t b = vdupq_n_u8(static_cast<std::uint8_t>(c));
    return each(w, [b](uint8x16_t v) { return vceqq_u8(v, b); });
  }
  // The compares' 0xff or 0 of the 64 bytes, one bit a byte in byte order. Lane j of the four
  // registers holds bytes 4 j to 4 j + 3; three shift-and-inserts pack them into one byte,
  // twice, and a narrowing shift by 4 of each pair of those bytes keeps a nibble of each:
  //
  //   after the inserts, byte j:  3 2 1 0 3 2 1 0        (bit 7 .. 0: the register k of each)
  //   shrn #4 of bytes 2 i, 2 i + 1:  byte i = low nibble of byte 2 i + 1, high nibble of 2 i
  //                                          = window bytes 8 i + 7 .. 8 i + 4, 8 i + 3 .. 8 i
  [[gnu::always_inline]] static std::uint64_t bits(const Hits& c) {
    const uint8x16_t c10 = vsriq_n_u8(c.val[1], c.val[0], 1);
    const uint8x16_t c32 = vsriq_n_u8(c.val[3], c.val[2], 1);
    const uint8x16_t c3210 = vsriq_n_u8(c32, c10, 2);
    const uint8x16_t twice = vsriq_n_u8(c3210, c3210, 4);
    const uint8x8_t packed = vshrn_n_u16(vreinterpretq_u16_u8(twice), 4);
    return vget_lane_u64(vreinterpret_u64_u8(packed), 0);
  }
  template <bool>
  [[gnu::always_inline]] static Hits rare(const Window& w, const Hits&, Summary& seen) {
    const uint8x16_t z = vdupq_n_u8(kCtrlZ);
    seen.least = vminq_u8(seen.least, least(each(w, [z](uint8x16_t v) { return veorq_u8(v, z); })));
    return each(w, is_rare);
  }
  template <bool>
  [[gnu::always_inline]] static void note_low(const Window& w, const Hits& lf, Summary& seen) {
    const uint8x16x4_t lf_high = {{vorrq_u8(w.val[0], lf.val[0]), vorrq_u8(w.val[1], lf.val[1]),
                                   vorrq_u8(w.val[2], lf.val[2]), vorrq_u8(w.val[3], lf.val[3])}};
    seen.least = vminq_u8(seen.least, least(lf_high));
  }
  [[gnu::always_inline]] static void note_quotes(const Window& w, Summary& seen) {
    const Hits q = eq(w, kQuote);
    seen.quote =
        vorrq_u8(seen.quote, vorrq_u8(vorrq_u8(q.val[0], q.val[1]), vorrq_u8(q.val[2], q.val[3])));
  }

 private:
  // f of each register, written out: GCC keeps a loop over them as a loop, through memory.
  template <class F>
  [[gnu::always_inline]] static uint8x16x4_t each(const uint8x16x4_t& b, F f) {
    return {{f(b.val[0]), f(b.val[1]), f(b.val[2]), f(b.val[3])}};
  }

  [[gnu::always_inline]] static uint8x16_t least(const uint8x16x4_t& b) {
    return vminq_u8(vminq_u8(b.val[0], b.val[1]), vminq_u8(b.val[2], b.val[3]));
  }

  // A byte equals its entry in this table only when it is NUL, CR or Ctrl-Z: tbl gives 0 for
  // a byte of 32 or more, which only a NUL would equal.
  [[gnu::always_inline]] static uint8x16_t is_rare(uint8x16_t b) {
    static constexpr std::array<std::uint8_t, 32> kTable = [] {
      std::array<std::uint8_t, 32> t{};
      t.fill(0xff);
      t[0] = 0;
      t[kCr] = kCr;
      t[kCtrlZ] = kCtrlZ;
      return t;
    }();
    return vceqq_u8(vqtbl2q_u8(vld1q_u8_x2(kTable.data()), b), b);
  }
};
using NeonScan = WindowScan<NeonLayer>;
#endif

// A view: the bits of a bitmap (one bit a byte) from byte p on, bit 0 for byte p. It is one
// unaligned 8-byte load from the bitmap's byte p / 8, shifted right by p % 8, so it holds
// 64 - p % 8 of the bitmap's bits, at least 57 (kViewBits); the bits above them are zeros.
// A zero there is no false mark: a set bit, and every bit below it, can be trusted.
//
//   bitmap bytes:  [p/8] [p/8+1] ... [p/8+7]      p % 8 = 3
//   view:          bits p .. p+60 of the bitmap in bits 0 .. 60, then 000
inline std::uint64_t view_at(const std::uint64_t* bits, std::size_t p) {
  std::uint64_t v;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, reinterpret_cast<const char*>(bits) + p / 8, 8);
    return v >> (p % 8);
  } else {
    const std::size_t w = p / 64;
    const unsigned s = p % 64;
    return bits[w] >> s | bits[w + 1] << 1 << (63 - s);
  }
}
inline constexpr std::size_t kViewBits = 57;

// The places of the k-th and (k+1)-th set bits of v (k from 0), 64 for one v lacks: the
// commas around a field, from a view at its line's start. By clearing the lowest bit k times
// (v & (v - 1) clears it).
struct WalkSelect {
  static void nth_two(std::uint64_t v, unsigned k, unsigned& first, unsigned& second) {
    for (; k > 0; k--) v &= v - 1;
    first = std::countr_zero(v);
    second = std::countr_zero(v & (v - 1));
  }
};

#if defined(TEXTIO_X86)
// The same with BMI2's parallel deposit, where the processor does it in one step.
struct PdepSelect {
  [[gnu::target("bmi2,popcnt")]] static void nth_two(std::uint64_t v, unsigned k, unsigned& first,
                                                     unsigned& second) {
    // Deposit the mask 0b11 << k into the set bits of v, lowest first: bits k and k + 1 of
    // the mask land on v's k-th and (k+1)-th set bits, and only they are kept (k < 64).
    //   v = 0b1011010, k = 1:  mask 0b110  ->  0b0011000  (v's set bits 1 and 2, at 3 and 4)
    const std::uint64_t mask = std::uint64_t{3} << k;
#if defined(__x86_64__)
    const std::uint64_t both = _pdep_u64(mask, v);
#else
    // A 32-bit processor deposits 32 bits at a time: the low half of v takes as many bits of
    // the mask as it has set bits, the high half the rest.
    const auto low = static_cast<std::uint32_t>(v);
    const auto high = static_cast<std::uint32_t>(v >> 32);
    const std::uint64_t rest = mask >> std::popcount(low);
    const std::uint64_t both = _pdep_u32(static_cast<std::uint32_t>(mask), low) |
                               std::uint64_t{_pdep_u32(static_cast<std::uint32_t>(rest), high)}
                                   << 32;
#endif
    first = std::countr_zero(both);
    second = std::countr_zero(both & (both - 1));
  }
};
#endif
}  // namespace textio
