// The word layer of the window scan: eight bytes at a time in 64-bit words, on any processor.
#pragma once

#include "scan.h"

namespace textio {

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

}  // namespace textio
