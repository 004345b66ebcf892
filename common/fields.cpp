// The comma bitmap of a run of text outside a block: for a line gathered from parts.
#include "fields.h"

#include "kernels.h"

namespace textio {

namespace {

struct MarkCommas {
  template <class Kernels>
  [[gnu::always_inline]] static void run(const char*& p, std::size_t& n, std::uint64_t*& bits,
                                         bool& quoted) {
    using Scan = typename Kernels::Scan;
    std::uint64_t in_run = 0;  // every bit: the byte before is inside a quoted run
    for (std::size_t at = 0; at < n; at += kWindow) {
      typename Scan::Summary seen;
      Scan::clear(seen);
      const Marks m = Scan::template marks<false, Quotes::marked>(p + at, seen);
      std::uint64_t commas = m.comma;
      if (quoted) {
        const std::uint64_t inside = Scan::prefix_xor(m.quote) ^ in_run;
        in_run = static_cast<std::uint64_t>(-(inside >> 63));
        commas &= ~inside;
      }
      if (n - at < kWindow) commas &= (std::uint64_t{1} << (n - at)) - 1;
      *bits++ = commas;
    }
    *bits = 0;
  }
};

}  // namespace

void mark_commas(const char* p, std::size_t n, std::uint64_t* bits, bool quoted) {
  run_fastest<MarkCommas>(p, n, bits, quoted);
}

}  // namespace textio
