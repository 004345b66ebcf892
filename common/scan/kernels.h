// The table of kernels, and the one choice among them made at start-up. A walk over blocks is
// written once as a template on a kernel set and built here once for each row of the table:
// the first row this process may run is taken, unless CSVFILTERS_KERNEL names another.
//
// A walk gets a row's instruction sets only in the code that is inlined into it: each row's
// run is built with its target attribute and flattened, so every call it makes is inlined and
// built so too, but a function that is not inlined (one marked noinline, or one defined in
// another file) is built once, for the base set of the build, and runs so whatever row was
// chosen. A walk keeps such calls for work that is rare.
#pragma once

#include <cstddef>
#include <string_view>

#include "scan.h"

namespace textio {

// What this process may run: the processor's features that the kernels use, each only where
// the system also saves the registers it needs.
struct Cpu {
  bool sse2 = false;
  bool popcnt = false;
  bool pclmul = false;  // carry-less multiply
  bool avx2 = false;  // with the system saving the 256-bit registers
  bool bmi1 = false;
  bool bmi2 = false;
  bool pdep_fast = false;  // pdep in one step, not in microcode
};

// This process's features, read once (CPUID and XGETBV on x86).
const Cpu& cpu();

// A row: its name, whether this process may run it, and its kernel set (the scan that indexes
// a block and the select that finds commas in its views), with run, which builds a walk for it.
struct WordKernels {
  static constexpr std::string_view kName = "word";
  using Scan = WordScan;
  using Select = WalkSelect;
  static bool usable(const Cpu&) { return true; }
  template <class Task, class... Args>
  [[gnu::flatten]] static auto run(Args&... args) {
    return Task::template run<WordKernels>(args...);
  }
};

#if defined(TEXTIO_X86)
struct Sse2Kernels {
  static constexpr std::string_view kName = "sse2";
  using Scan = Sse2Scan;
  using Select = WalkSelect;
  static bool usable(const Cpu& c) { return c.sse2; }
  template <class Task, class... Args>
  [[gnu::target("sse2"), gnu::flatten]] static auto run(Args&... args) {
    return Task::template run<Sse2Kernels>(args...);
  }
};

struct Avx2Kernels {
  static constexpr std::string_view kName = "avx2";
  using Scan = Avx2Scan;
  using Select = WalkSelect;
  static bool usable(const Cpu& c) { return c.avx2 && c.popcnt && c.pclmul; }
  template <class Task, class... Args>
  [[gnu::target("avx2,popcnt,pclmul"), gnu::flatten]] static auto run(Args&... args) {
    return Task::template run<Avx2Kernels>(args...);
  }
};

// Usable wherever its instruction sets are, but taken unless forced only where pdep is fast
// and the program is 64-bit: a 32-bit one deposits the 64-bit view in two halves, and then
// the walk select costs less on short fields (docs/performance.md has the counts).
struct Avx2PdepKernels {
  static constexpr std::string_view kName = "avx2-pdep";
  using Scan = Avx2Scan;
  using Select = PdepSelect;
  static bool usable(const Cpu& c) {
    return c.avx2 && c.popcnt && c.pclmul && c.bmi1 && c.bmi2;
  }
  static bool preferred(const Cpu& c) { return c.pdep_fast && sizeof(void*) == 8; }
  template <class Task, class... Args>
  [[gnu::target("avx2,bmi,bmi2,popcnt,pclmul"), gnu::flatten]] static auto run(Args&... args) {
    return Task::template run<Avx2PdepKernels>(args...);
  }
};
#endif

#if defined(TEXTIO_NEON)
// Every 64-bit ARM processor has NEON.
struct NeonKernels {
  static constexpr std::string_view kName = "neon";
  using Scan = NeonScan;
  using Select = WalkSelect;
  static bool usable(const Cpu&) { return true; }
  template <class Task, class... Args>
  [[gnu::flatten]] static auto run(Args&... args) {
    return Task::template run<NeonKernels>(args...);
  }
};
#endif

template <class... Rows>
struct KernelTable {
  static constexpr std::size_t kSize = sizeof...(Rows);
  static constexpr std::string_view kNames[] = {Rows::kName...};

  static bool usable(std::size_t row, const Cpu& c) {
    std::size_t i = 0;
    return ((i++ == row && Rows::usable(c)) || ...);
  }

  // Taken unless forced: usable, and not slow here.
  static bool preferred(std::size_t row, const Cpu& c) {
    std::size_t i = 0;
    return ((i++ == row && Rows::usable(c) && preferred_row<Rows>(c)) || ...);
  }

  // Calls f.operator()<Row>() for each row, in order.
  template <class F>
  static void each(F f) {
    (f.template operator()<Rows>(), ...);
  }

  // Calls Rows[row]::run<Task>(args...).
  template <class Task, class... Args>
  static auto run(std::size_t row, Args&... args) {
    return run_from<Task, Rows...>(row, args...);
  }

 private:
  template <class Task, class First, class... Rest, class... Args>
  static auto run_from(std::size_t row, Args&... args) {
    if constexpr (sizeof...(Rest) == 0) {
      return First::template run<Task>(args...);
    } else {
      if (row == 0) return First::template run<Task>(args...);
      return run_from<Task, Rest...>(row - 1, args...);
    }
  }

  template <class Row>
  static bool preferred_row(const Cpu& c) {
    if constexpr (requires { Row::preferred(c); }) {
      return Row::preferred(c);
    } else {
      return true;
    }
  }
};

// The rows, fastest first; the last runs anywhere.
#if defined(TEXTIO_X86)
using KernelRows = KernelTable<Avx2PdepKernels, Avx2Kernels, Sse2Kernels, WordKernels>;
#elif defined(TEXTIO_NEON)
using KernelRows = KernelTable<NeonKernels, WordKernels>;
#else
using KernelRows = KernelTable<WordKernels>;
#endif

// The choice, made as the process starts: the row taken, and what CSVFILTERS_KERNEL said.
struct KernelChoice {
  std::size_t row;
  bool forced;               // CSVFILTERS_KERNEL named the row
  std::string_view refused;  // a name in CSVFILTERS_KERNEL that this process cannot run
  bool unknown;              // that name is no row's
};

// The choice for this process, with `name` the value of CSVFILTERS_KERNEL (nullptr or empty
// where it is unset): the row it names where this process may run it, else the first row that
// is preferred here. A name refused leaves the preferred row, for the program to stop on.
KernelChoice choose_kernels(const char* name, const Cpu& c);

extern const KernelChoice chosen_kernels;

// Calls Task::run<K>(args...) with the chosen kernel set K.
template <class Task, class... Args>
auto run_fastest(Args&... args) {
  return KernelRows::run<Task>(chosen_kernels.row, args...);
}

}  // namespace textio
