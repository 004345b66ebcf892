// The NEON layer of the window scan, for little-endian AArch64 processors.
#pragma once

#include "scan.h"

namespace textio {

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
  // cnt counts the bits of a vector register: store_lfs takes its count, moves there and
  // back included (docs/performance.md).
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

}  // namespace textio
