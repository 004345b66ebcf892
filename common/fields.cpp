// The comma bitmap of a run of text outside a block, for a line gathered from parts; the
// counts of quotes and LFs of a run, for a threaded walk of quoted text; and the value of a
// quoted field.
#include "fields.h"

#include <bit>

#include "kernels.h"

namespace textio {

namespace {

struct MarkCommas {
  template <class Kernels>
  [[gnu::always_inline]] static void run(const char*& p, std::size_t& n, std::uint64_t*& bits,
                                         bool& quoted, char& separator) {
    using Scan = typename Kernels::Scan;
    std::uint64_t in_run = 0;  // every bit: the byte before is inside a quoted run
    for (std::size_t at = 0; at < n; at += kWindow) {
      typename Scan::Summary seen;
      Scan::clear(seen);
      const Marks m = Scan::template marks<false, Quotes::mark>(p + at, seen, separator);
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

struct CountQuotesAndLfs {
  template <class Kernels>
  [[gnu::always_inline]] static void run(const char*& p, std::size_t& n, std::uint64_t*& quotes,
                                         std::uint64_t*& lfs) {
    using Scan = typename Kernels::Scan;
    std::uint64_t q = 0, l = 0;
    for (std::size_t at = 0; at < n; at += kWindow) {
      typename Scan::Summary seen;
      Scan::clear(seen);
      const Marks m = Scan::template marks<false, Quotes::mark>(p + at, seen);
      const std::uint64_t mine =
          n - at < kWindow ? (std::uint64_t{1} << (n - at)) - 1 : ~std::uint64_t{0};
      q += static_cast<std::uint64_t>(std::popcount(m.quote & mine));
      l += static_cast<std::uint64_t>(std::popcount(m.lf & mine));
    }
    *quotes += q;
    *lfs += l;
  }
};

}  // namespace

void count_quotes_and_lfs(const char* p, std::size_t n, std::uint64_t& quotes, std::uint64_t& lfs) {
  std::uint64_t* q = &quotes;
  std::uint64_t* l = &lfs;
  run_fastest<CountQuotesAndLfs>(p, n, q, l);
}

void mark_commas(const char* p, std::size_t n, std::uint64_t* bits, bool quoted, char separator) {
  run_fastest<MarkCommas>(p, n, bits, quoted, separator);
}

char* store_value(char* out, const char* p, std::size_t n, Unquoting& u) {
  for (const char* const end = p + n; p != end; p++) {
    if (u.quote_before) {
      u.quote_before = false;
      if (*p == kQuote) {
        *out++ = kQuote;
        continue;
      }
      u.in_run = false;
    }
    if (*p != kQuote) {
      *out++ = *p;
    } else if (u.in_run) {
      u.quote_before = true;
    } else {
      u.in_run = true;
    }
  }
  return out;
}

}  // namespace textio
