// The comma bitmap of a run of text outside a block, for a line gathered from parts; what a
// run does to the quote state, and its LFs, for a threaded walk of quoted text; and the value
// of a quoted field.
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
    // Declared outside the loop, since a quoted run may go on from one window into the next.
    QuoteWindows<Scan> runs;
    for (std::size_t at = 0; at < n; at += kWindow) {
      typename Scan::Summary seen;
      Scan::clear(seen);
      const Marks m = Scan::template marks<false, Quotes::mark>(p + at, seen, separator);
      std::uint64_t commas = m.comma;
      // The first window has no byte of the run before it; an LF stands in, so p[-1] is not read.
      if (quoted) commas &= ~runs.inside(m, at > 0 ? p[at - 1] : '\n');
      // With n = 70 the second window keeps its low 6 bits. A full window skips the mask, as a
      // shift by 64 is undefined.
      if (n - at < kWindow) commas &= (std::uint64_t{1} << (n - at)) - 1;
      *bits++ = commas;
    }
    *bits = 0;
  }
};

struct AddStretch {
  template <class Kernels>
  [[gnu::always_inline]] static void run(const char*& p, std::size_t& n, QuoteStretch*& quotes,
                                         std::uint64_t*& lfs) {
    using Scan = typename Kernels::Scan;
    QuoteStretch q;
    std::uint64_t l = 0;
    for (std::size_t at = 0; at < n; at += kWindow) {
      typename Scan::Summary seen;
      Scan::clear(seen);
      const Marks m = Scan::template marks<false, Quotes::mark>(p + at, seen);
      const std::uint64_t mine =
          n - at < kWindow ? (std::uint64_t{1} << (n - at)) - 1 : ~std::uint64_t{0};
      q.add({m.comma & mine, m.lf & mine, 0, m.quote & mine});
      l += static_cast<std::uint64_t>(std::popcount(m.lf & mine));
    }
    // The stretch is joined on after what the caller already holds, so pieces must be added in
    // text order; the LF count is a running total.
    quotes->then(q);
    *lfs += l;
  }
};

}  // namespace

void add_stretch(const char* p, std::size_t n, QuoteStretch& quotes, std::uint64_t& lfs) {
  QuoteStretch* q = &quotes;
  std::uint64_t* l = &lfs;
  run_fastest<AddStretch>(p, n, q, l);
}

void mark_commas(const char* p, std::size_t n, std::uint64_t* bits, bool quoted, char separator) {
  run_fastest<MarkCommas>(p, n, bits, quoted, separator);
}

char* store_value(char* out, const char* p, std::size_t n, Unquoting& u) {
  for (const char* const end = p + n; p != end; p++) {
    // A quote inside a run is settled only by the byte after it, which may come in the next piece:
    // "a" then "b" gives a"b. So one Unquoting serves all pieces of a field, and a new field needs
    // a fresh one, as a closing quote at the very end leaves in_run set.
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
      // A quote opens a run wherever it stands: ab"c" gives abc.
      u.in_run = true;
    }
  }
  return out;
}

}  // namespace textio
