// What a plain stream notes of its double quotes: where a field first begins with one, and
// whether a quoted reading would have held an LF inside a run.
#include "plain_quotes.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kernels.h"
#include "quote.h"
#include "scan.h"
#include "text.h"

namespace textio {

namespace {

// The first quote of [p, p + len) that begins a field: one after an LF or a separator, the
// byte before p being `before`; nullptr where none does.
const char* first_field_quote(const char* p, std::size_t len, char before, char separator) {
  const char* const end = p + len;
  for (const char* q = p; (q = static_cast<const char*>(std::memchr(q, kQuote, end - q))); q++) {
    const char c = q == p ? before : q[-1];
    if (c == separator || c == '\n') return q;
  }
  return nullptr;
}

// Follows a quoted reading's state over [p, p + n) a window at a time, from `state`, the byte
// before p being `before`, by the rule's own windowed form: the offset of the first LF inside a
// run, or n where none is. The state is left as it is after them all.
struct FirstLfInRun {
  template <class Kernels>
  [[gnu::always_inline]] static std::size_t run(const char*& p, std::size_t& n, char& before,
                                                char& separator, QuoteState& state) {
    using Scan = typename Kernels::Scan;
    QuoteWindows<Scan> windows(state);
    typename Scan::Summary seen;
    Scan::clear(seen);
    std::size_t first = n;
    for (std::size_t at = 0; at < n; at += kWindow) {
      Marks m = Scan::template marks<false, Quotes::mark>(p + at, seen, separator);
      if (n - at < kWindow) {
        const std::uint64_t in_range = (std::uint64_t{1} << (n - at)) - 1;
        m.comma &= in_range;
        m.lf &= in_range;
        m.quote &= in_range;
      }
      if (windows.quiet(m)) continue;
      const std::uint64_t lfs = windows.inside(m, at == 0 ? before : p[at - 1]) & m.lf;
      if (lfs != 0 && first == n) first = at + static_cast<std::size_t>(std::countr_zero(lfs));
    }
    state = windows.state();
    return first;
  }
};

// Follows a quoted reading's state over a plain stream's block, up to `lines_end`, to find an
// LF inside a run; the bytes after it start the next block, which is told whether they hold a
// quote. The data's last LF ends a run that nothing closed, as it ends a record: one that ends
// the block counts only once a byte follows it.
void watch_runs(InStream& s, std::size_t len, std::size_t lines_end, const Found& found) {
  const char* p = s.buf();
  std::size_t n = lines_end;
  char before = s.before;
  char separator = s.separator;
  const std::size_t at = run_fastest<FirstLfInRun>(p, n, before, separator, s.watched);
  if (at < n && at + 1 < len) {
    s.findings.lf_in_run = true;
  } else if (at < n) {
    s.lf_pending = !s.drained;
  }
  s.quote_ahead = found.quote && std::memchr(p + lines_end, kQuote, len - lines_end) != nullptr;
}

}  // namespace

void note_plain_quotes(InStream& s, std::size_t len, std::size_t lines_end, const Found& found,
                       std::uint64_t lines_before) {
  const char* const buf = s.buf();
  if (s.lf_pending) {
    s.findings.lf_in_run = len > 0;
    s.lf_pending = false;
  }
  if (found.quote && s.findings.field_quote_line == 0) {
    if (const char* q = first_field_quote(buf, len, s.before, s.separator))
      s.findings.field_quote_line =
          lines_before + static_cast<std::uint64_t>(std::count(buf, q, '\n')) + 1;
    // Quotes that stand inside fields would make a rare test that takes them too answer in
    // every block, and each would be indexed again: they are watched apart from then on.
    s.quotes_in_fields = true;
  }
  if (s.watch_runs && !s.findings.lf_in_run &&
      (found.quote || s.quote_ahead || s.watched.in_run()))
    watch_runs(s, len, lines_end, found);
}

}  // namespace textio
