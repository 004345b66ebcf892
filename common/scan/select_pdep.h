// The select by BMI2's parallel deposit, for x86 processors.
#pragma once

#include "scan.h"

namespace textio {

// WalkSelect's nth_two with BMI2's parallel deposit, where the processor does it in one step.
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

}  // namespace textio
