// Inline searches for the few bytes that delimit text, for the short runs between commas and
// line ends, where calling memchr costs more than the search itself.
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
#endif

namespace textio {

// The bytes that match_mask classifies at once, and that find_any and copy_through take a
// block at a time; callers that read whole blocks pad their buffers by this much.
inline constexpr std::size_t kScanWidth = 16;

#if !defined(TEXTIO_SSE2)
// The high bit of each byte of x that is zero, and no other bit: the classic word-at-a-time
// test, in the form that is exact for every byte (no borrow runs into the next one).
inline std::uint64_t zero_bytes(std::uint64_t x) {
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7f;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}
#endif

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

}  // namespace textio
