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

}  // namespace textio

// One file a processor layer. On x86 the functions with a target attribute are not
// always_inline: built alone, a function of the base set could not take them in. The kernel
// row's flattened run, built with the row's sets, inlines them (kernels.h).
#include "scan_word.h"
#if defined(TEXTIO_X86)
#include "scan_avx2.h"
#include "scan_sse2.h"
#include "select_pdep.h"
#endif
#if defined(TEXTIO_NEON)
#include "scan_neon.h"
#endif
