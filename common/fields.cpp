// The comma bitmap of a run of text outside a block: for a line gathered from parts.
#include "fields.h"

#include "kernels.h"

namespace textio {

namespace {

struct MarkCommas {
  template <class Kernels>
  [[gnu::always_inline]] static void run(const char*& p, std::size_t& n, std::uint64_t*& bits) {
    for (std::size_t at = 0; at < n; at += kWindow) {
      typename Kernels::Scan::Summary seen;
      Kernels::Scan::clear(seen);
      std::uint64_t m = Kernels::Scan::template marks<false>(p + at, seen).comma;
      if (n - at < kWindow) m &= (std::uint64_t{1} << (n - at)) - 1;
      *bits++ = m;
    }
    *bits = 0;
  }
};

}  // namespace

void mark_commas(const char* p, std::size_t n, std::uint64_t* bits) {
  run_fastest<MarkCommas>(p, n, bits);
}

}  // namespace textio
