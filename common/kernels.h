// The one choice of kernels, made at start-up: a walk over blocks is written once as a
// template on a kernel set and built here for each set the processor may have.
//
// A walk gets the chosen instruction set only in the code that is inlined into it: run_avx2
// and run_avx2_pdep are built for AVX2 (and BMI2) and flattened, so every call they make is
// inlined and built so too, but a function that is not inlined (one marked noinline, or one
// defined in another file) is built once, for the base set of the build, and runs so whatever
// was chosen. A walk keeps such calls for work that is rare, and says so where it makes one.
#pragma once

#include "scan.h"

#if defined(TEXTIO_CHOOSES_AVX2)
#include <cpuid.h>
#endif

namespace textio {

// A kernel set: the scan that indexes a block and the select that finds commas in its views.
#if defined(TEXTIO_SSE2)
struct BaseKernels {
  using Scan = Sse2Scan;
  using Select = WalkSelect;
};
#elif defined(TEXTIO_NEON)
struct BaseKernels {
  using Scan = NeonScan;
  using Select = WalkSelect;
};
#else
struct BaseKernels {
  using Scan = WordScan;
  using Select = WalkSelect;
};
#endif

#if defined(TEXTIO_CHOOSES_AVX2)
struct Avx2Kernels {
  using Scan = Avx2Scan;
  using Select = WalkSelect;
};
struct Avx2PdepKernels {
  using Scan = Avx2Scan;
  using Select = PdepSelect;
};

// Tells whether this process may use the AVX2 scan.
inline bool avx2_usable() {
  return CPU_FEATURE_ACTIVE(AVX2);
}

// Tells whether this process may use BMI2 and the processor deposits bits in one step: AMD's
// before family 19h (Zen 3) do it in microcode, a cycle or more a bit.
inline bool pdep_fast() {
  if (!CPU_FEATURE_ACTIVE(BMI2)) return false;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __get_cpuid(0, &eax, &ebx, &ecx, &edx);
  const bool amd = ebx == 0x68747541;  // "Auth" of "AuthenticAMD"
  __get_cpuid(1, &eax, &ebx, &ecx, &edx);
  const unsigned family = ((eax >> 8) & 0xf) + ((eax >> 20) & 0xff);
  return !amd || family >= 0x19;
}

template <class Walk, class... Args>
[[gnu::target("avx2,bmi,bmi2,popcnt"), gnu::flatten]] auto run_avx2_pdep(Args&... args) {
  return Walk::template run<Avx2PdepKernels>(args...);
}

template <class Walk, class... Args>
[[gnu::target("avx2,popcnt"), gnu::flatten]] auto run_avx2(Args&... args) {
  return Walk::template run<Avx2Kernels>(args...);
}
#endif

// The kernel sets, fastest first.
enum class KernelChoice { avx2_pdep, avx2, base };

inline KernelChoice choose_kernels() {
#if defined(TEXTIO_CHOOSES_AVX2)
  if (avx2_usable()) return pdep_fast() ? KernelChoice::avx2_pdep : KernelChoice::avx2;
#endif
  return KernelChoice::base;
}

// The set this process takes, chosen as it starts.
inline const KernelChoice chosen_kernels = choose_kernels();

// Calls Walk::run<K>(args...) with the fastest kernel set K this process may use.
template <class Walk, class... Args>
auto run_fastest(Args&... args) {
#if defined(TEXTIO_CHOOSES_AVX2)
  switch (chosen_kernels) {
    case KernelChoice::avx2_pdep:
      return run_avx2_pdep<Walk>(args...);
    case KernelChoice::avx2:
      return run_avx2<Walk>(args...);
    case KernelChoice::base:
      break;
  }
#endif
  return Walk::template run<BaseKernels>(args...);
}

}  // namespace textio
