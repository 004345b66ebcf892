// What this process may run, and the kernel row it takes.
#include "kernels.h"

#include <cstdint>
#include <cstdlib>

#if defined(TEXTIO_X86)
#include <cpuid.h>
#endif

namespace textio {

namespace {

#if defined(TEXTIO_X86)
// The processor's features by CPUID, the same on every system and C library; AVX2 only where
// the system saves the 256-bit registers on a task switch, which XCR0 tells (bits 1 and 2:
// the SSE and AVX state).
Cpu read_cpu() {
  Cpu c;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0) return c;
  const unsigned max_leaf = eax;
  // AMD's processors before family 19h (Zen 3), and Hygon's (Zen 1 designs), run pdep in
  // microcode: a cycle or more a bit.
  const bool slow_pdep_maker =
      ebx == 0x68747541 /* "Auth"enticAMD */ || ebx == 0x6f677948 /* "Hygo"nGenuine */;
  __get_cpuid(1, &eax, &ebx, &ecx, &edx);
  const unsigned family = ((eax >> 8) & 0xf) + ((eax >> 20) & 0xff);
  c.sse2 = (edx >> 26 & 1) != 0;
  c.popcnt = (ecx >> 23 & 1) != 0;
  c.pclmul = (ecx >> 1 & 1) != 0;
  const bool os_saves = (ecx >> 27 & 1) != 0;  // OSXSAVE: XGETBV may be used
  const bool avx = (ecx >> 28 & 1) != 0;
  bool ymm_saved = false;
  if (os_saves && avx) {
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    ymm_saved = (lo & 6) == 6;
  }
  if (max_leaf >= 7) {
    __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx);
    c.avx2 = ymm_saved && (ebx >> 5 & 1) != 0;
    c.bmi1 = (ebx >> 3 & 1) != 0;
    c.bmi2 = (ebx >> 8 & 1) != 0;
  }
  c.pdep_fast = c.bmi2 && !(slow_pdep_maker && family < 0x19);
  return c;
}
#else
Cpu read_cpu() {
  return {};
}
#endif

// Read before chosen_kernels below, which is made from it, as the process starts. (A static
// inside cpu() would need the C++ runtime's guard, and the program none of it.)
const Cpu features = read_cpu();

}  // namespace

const Cpu& cpu() {
  return features;
}

KernelChoice choose_kernels(const char* name, const Cpu& c) {
  std::size_t best = KernelRows::kSize - 1;
  for (std::size_t i = KernelRows::kSize; i-- > 0;) {
    if (KernelRows::preferred(i, c)) best = i;
  }
  if (name == nullptr || *name == '\0') return {best, false, {}, false};
  for (std::size_t i = 0; i < KernelRows::kSize; i++) {
    if (KernelRows::kNames[i] != name) continue;
    if (KernelRows::usable(i, c)) return {i, true, {}, false};
    return {best, false, name, false};
  }
  return {best, false, name, true};
}

const KernelChoice chosen_kernels = choose_kernels(std::getenv("CSVFILTERS_KERNEL"), cpu());

}  // namespace textio
