// Inline searches for the few bytes that delimit text: searches of short runs between commas
// and line ends, where calling memchr costs more than the search itself, and the scans that
// mark every comma, LF and NUL of a window of 64 bytes (8 in the portable build) at once.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// CSV_PORTABLE selects the plain loops on any machine, so that they are built and tested
// where SSE2 exists too.
#if defined(__SSE2__) && !defined(CSV_PORTABLE)
#define TEXTIO_SSE2 1
#include <emmintrin.h>
// On x86-64 with glibc 2.33 or later, a wider scan is chosen at start-up where the processor
// has AVX2 and the system lets programs use it (GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2 turns
// it off).
#if defined(__x86_64__) && defined(__GLIBC__) && __has_include(<sys/platform/x86.h>)
#if defined(__clang__)
// glibc's header spells C's bool as _Bool, which g++ takes in C++ as an extension and clang++
// does not.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#if defined(CPU_FEATURE_ACTIVE)
#define TEXTIO_AVX2 1
#include <immintrin.h>
#endif
#endif
#endif

namespace textio {

// The bytes that match_mask classifies at once, and that find_any and copy_through take a
// block at a time; callers that read whole blocks pad their buffers by this much.
inline constexpr std::size_t kScanWidth = 16;

// The high bit of each byte of x that is zero, and no other bit: the classic word-at-a-time
// test, in the form that is exact for every byte (no borrow runs into the next one).
inline std::uint64_t zero_bytes(std::uint64_t x) {
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7f;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Returns the first byte in [p, end) equal to one of Cs, or end.
template <char... Cs>
inline const char* find_any(const char* p, const char* end) {
#if defined(TEXTIO_SSE2)
  // Sixteen bytes at a time while a whole block fits, so nothing past end is read.
  for (; end - p >= 16; p += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int hits = _mm_movemask_epi8((_mm_cmpeq_epi8(block, _mm_set1_epi8(Cs)) | ...));
    if (hits != 0) return p + __builtin_ctz(static_cast<unsigned>(hits));
  }
#else
  // Eight bytes at a time in a 64-bit word: a byte equal to c is a zero byte of word ^ c.
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  for (; end - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    const std::uint64_t hits = (zero_bytes(word ^ (kOnes * static_cast<unsigned char>(Cs))) | ...);
    if (hits != 0) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(hits)
                                                                 : std::countl_zero(hits);
      return p + bit / 8;
    }
  }
#endif
  for (; p < end; p++) {
    if (((*p == Cs) || ...)) return p;
  }
  return end;
}

// Returns a mask with bit i set when p[i] equals one of Cs, for the kScanWidth bytes from p,
// all of which must be readable.
template <char... Cs>
inline unsigned match_mask(const char* p) {
#if defined(TEXTIO_SSE2)
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8((_mm_cmpeq_epi8(block, _mm_set1_epi8(Cs)) | ...)));
#else
  unsigned hits = 0;
  for (std::size_t i = 0; i < kScanWidth; i++)
    hits |= static_cast<unsigned>(((p[i] == Cs) || ...)) << i;
  return hits;
#endif
}

// Copies n bytes; runs of up to 16 bytes, the usual field, with fixed-size moves in place of
// a call.
inline void copy_short(char* dst, const char* src, std::size_t n) {
  if (n > 16) {
    std::memcpy(dst, src, n);
  } else if (n >= 8) {
    // Two 8-byte moves that overlap in the middle cover every length from 8 to 16.
    std::memcpy(dst, src, 8);
    std::memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + n - 4, src + n - 4, 4);
  } else if (n > 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

// The most bytes past the end of a run that copy_over reads and writes.
inline constexpr std::size_t kOverCopy = 16;

// Copies n bytes in blocks of 16, the last of which may read and write up to 15 bytes past
// the run (16 when n is 0): for copying out of a padded buffer into one with room to spare.
inline void copy_over(char* dst, const char* src, std::size_t n) {
  std::size_t i = 0;
  do {
#if defined(TEXTIO_SSE2)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
#else
    std::memcpy(dst + i, src + i, 16);
#endif
    i += 16;
  } while (i < n);
}

// Copies src to dst through the first byte equal to c among the first limit bytes, and
// returns the count copied; 0 when c is not found, which leaves the last limit % 16 bytes
// unsearched. Moves whole 16-byte blocks, so up to 15 bytes beyond the c may be copied too.
inline std::size_t copy_through(char c, const char* src, char* dst, std::size_t limit) {
#if defined(TEXTIO_SSE2)
  const __m128i wanted = _mm_set1_epi8(c);
  for (std::size_t i = 0; i + 16 <= limit; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), block);
    const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted));
    if (hits != 0) return i + __builtin_ctz(static_cast<unsigned>(hits)) + 1;
  }
  return 0;
#else
  // An empty range may be an unset cursor, which memchr must not be given.
  if (limit == 0) return 0;
  const void* at = std::memchr(src, c, limit);
  if (at == nullptr) return 0;
  const std::size_t len = static_cast<const char*>(at) - src + 1;
  std::memcpy(dst, src, len);
  return len;
#endif
}

// The marks of a window of bytes, a bit mask for each kind of byte that delimits text: its
// commas, its LFs, and the bytes where a line's text may stop, an LF or a NUL. A scan type says how
// many bytes its window holds and how many bits of a mask stand for one byte, in the order of the
// bytes (a marked byte has one of its bits set).
struct Marks {
  std::uint64_t comma;
  std::uint64_t lf;
  std::uint64_t stop;

  // Keeps only the marks among the given bits.
  void keep(std::uint64_t bits) {
    comma &= bits;
    lf &= bits;
    stop &= bits;
  }

  // Drops the marks of the bytes up to and including the one that `bit` (a single bit) marks.
  void drop_through(std::uint64_t bit) { keep(~(bit | (bit - 1))); }
};

// The most bytes a window reads past the data it is given; buffers that are scanned by
// window are padded by this much (which covers copy_over's reads too).
inline constexpr std::size_t kWindowPad = 64;
static_assert(kWindowPad >= kOverCopy);

#if defined(TEXTIO_SSE2)
struct Sse2Scan {
  static constexpr std::size_t kWindow = 64;
  static constexpr int kBitsPerByte = 1;

  static Marks marks(const char* p) {
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128();
    Marks m{0, 0, 0};
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      const __m128i lfs = _mm_cmpeq_epi8(b, lf);
      m.comma |= bits(_mm_cmpeq_epi8(b, comma)) << (16 * i);
      m.lf |= bits(lfs) << (16 * i);
      m.stop |= bits(lfs | _mm_cmpeq_epi8(b, nul)) << (16 * i);
    }
    return m;
  }

 private:
  static std::uint64_t bits(__m128i hits) {
    return static_cast<std::uint16_t>(_mm_movemask_epi8(hits));
  }
};
#endif

#if defined(TEXTIO_AVX2)
struct Avx2Scan {
  static constexpr std::size_t kWindow = 64;
  static constexpr int kBitsPerByte = 1;

  [[gnu::target("avx2")]] static Marks marks(const char* p) {
    const __m256i comma = _mm256_set1_epi8(',');
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i nul = _mm256_setzero_si256();
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i lo_lf = _mm256_cmpeq_epi8(lo, lf);
    const __m256i hi_lf = _mm256_cmpeq_epi8(hi, lf);
    const __m256i lo_stop = lo_lf | _mm256_cmpeq_epi8(lo, nul);
    const __m256i hi_stop = hi_lf | _mm256_cmpeq_epi8(hi, nul);
    return {bits(_mm256_cmpeq_epi8(lo, comma)) | bits(_mm256_cmpeq_epi8(hi, comma)) << 32,
            bits(lo_lf) | bits(hi_lf) << 32, bits(lo_stop) | bits(hi_stop) << 32};
  }

 private:
  [[gnu::target("avx2"), gnu::always_inline]] static std::uint64_t bits(__m256i hits) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
  }
};

// Tells whether this process may use Avx2Scan.
inline bool avx2_usable() {
  return CPU_FEATURE_ACTIVE(AVX2);
}
#endif

// Eight bytes at a time in a 64-bit word; a byte's mark is the high bit of its own byte. The
// scan of the portable build, and built everywhere so that the scans can be compared.
struct WordScan {
  static constexpr std::size_t kWindow = 8;
  static constexpr int kBitsPerByte = 8;

  static Marks marks(const char* p) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    // The first byte in memory becomes the lowest byte of the word.
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    const std::uint64_t lf = zero_bytes(word ^ (kOnes * '\n'));
    return {zero_bytes(word ^ (kOnes * ',')), lf, lf | zero_bytes(word)};
  }
};

// The scan that every processor this build runs on can do.
#if defined(TEXTIO_SSE2)
using BaseScan = Sse2Scan;
#else
using BaseScan = WordScan;
#endif

// The byte of a window that the lowest set bit of a mask marks.
template <class Scan>
inline const char* first_marked(const char* window, std::uint64_t bits) {
  constexpr int kShift = std::countr_zero(unsigned{Scan::kBitsPerByte});
  return window + (std::countr_zero(bits) >> kShift);
}

// The bits of a window's masks that stand for its bytes before limit: the scan reads a whole
// window (into the buffer's pad), but the bytes from limit on are not the caller's.
template <class Scan>
inline std::uint64_t marks_before(const char* window, const char* limit) {
  static_assert(Scan::kWindow - 1 <= kWindowPad, "a window that starts before limit is padded");
  const auto left = static_cast<std::size_t>(limit - window);
  return left < Scan::kWindow ? (std::uint64_t{1} << (left * Scan::kBitsPerByte)) - 1 : ~0ull;
}

// Calls f(window, marks) for each window of [p, limit) in turn, with the marks before limit.
template <class Scan, class F>
[[gnu::always_inline]] inline void for_each_window(const char* p, const char* limit, F f) {
  for (const char* window = p; window < limit; window += Scan::kWindow) {
    Marks marks = Scan::marks(window);
    marks.keep(marks_before<Scan>(window, limit));
    f(window, marks);
  }
}

// Returns the last LF in [p, end), or nullptr when there is none.
inline char* find_last_lf(char* p, char* end) {
#if defined(__GLIBC__)
  if (p == end) return nullptr;
  return static_cast<char*>(memrchr(p, '\n', end - p));
#else
  while (end != p) {
    if (*--end == '\n') return end;
  }
  return nullptr;
#endif
}

}  // namespace textio
