// The rule for double quotes in quoted reading, in one place: a quote opens a quoted run and
// the next one closes it, and the separators and LFs inside a run belong to the field. Each
// form of a reading takes it from here: the index a window at a time (QuoteWindows), the
// searches for a record's end a byte at a time (QuoteState::take), and the threads' first pass,
// which sums up what each stretch of the file does to the state (QuoteStretch) and composes
// the sums stretch after stretch. What the state holds is the rule's own business: the
// callers keep it, carry it and ask it only what is below.
#pragma once

#include <bit>
#include <cstdint>

#include "scan.h"

namespace textio {

// Where a reading stands between two bytes: inside a quoted run or not. QuoteState{} is the
// state at the data's start, and after any LF that ends a record.
class QuoteState {
 public:
  QuoteState() = default;

  // Tells whether the bytes so far end inside a quoted run: a record goes on past an LF here.
  bool in_run() const { return in_run_; }

  // Takes the byte after the state, which `separator` separates fields; tells whether it is an
  // LF that ends a record.
  bool take(char c, char separator) {
    (void)separator;
    if (c == kQuote) {
      in_run_ = !in_run_;
      return false;
    }
    return c == '\n' && !in_run_;
  }

  // Tells whether a quote after the byte `before` opens a run where no field starts: `before`
  // is no separator or LF, nor the quote that a doubled quote closes a run with.
  static bool opens_in_field_after(char before, char separator) {
    return before != separator && before != '\n' && before != kQuote;
  }

  // Of [p, end), which ends inside a quoted run, the quote that opened that run; nullptr where
  // it opened before p.
  static const char* run_opener(const char* p, const char* end) {
    // Each quote turns a run on or off: the last turned on the run still open.
    for (const char* q = end; q != p;) {
      if (*--q == kQuote) return q;
    }
    return nullptr;
  }

  friend bool operator==(QuoteState, QuoteState) = default;

 private:
  template <class Scan>
  friend class QuoteWindows;
  friend class QuoteStretch;
  explicit QuoteState(bool in_run) : in_run_(in_run) {}

  bool in_run_ = false;
};

// The rule over a run of 64-byte windows, in order, each from its marks (its quotes, its
// separators as `comma` and its LFs), the state carried from one window to the next.
template <class Scan>
class QuoteWindows {
 public:
  explicit QuoteWindows(QuoteState at_start = {})
      : carry_(at_start.in_run_ ? ~std::uint64_t{0} : 0) {}

  // Tells whether the window leaves the state as it finds it with no byte inside a run, so that
  // inside() may be left uncalled for it.
  [[gnu::always_inline]] bool quiet(const Marks& m) const { return (m.quote | carry_) == 0; }

  // The window's bytes inside quoted runs, from the quote that opens a run to the byte before
  // the one that closes it, `before` being the byte before the window; carries the state on.
  [[gnu::always_inline]] std::uint64_t inside(const Marks& m, char before) {
    (void)before;
    // The bytes after an odd number of quotes, counted with the run the window starts in.
    const std::uint64_t in = Scan::prefix_xor(m.quote) ^ carry_;
    carry_ = static_cast<std::uint64_t>(-(in >> 63));
    return in;
  }

  // Of a window's bytes inside runs (from inside()), the quotes that open a run where a byte of
  // the window shows that no field starts; one at the window's first byte stays in for
  // opens_in_field_after to judge by the byte before.
  [[gnu::always_inline]] static std::uint64_t opens_in_field(const Marks& m, std::uint64_t in) {
    return m.quote & in & ~((m.comma | m.lf | m.quote) << 1);
  }

  // The state after the windows taken so far.
  QuoteState state() const { return QuoteState(carry_ != 0); }

 private:
  std::uint64_t carry_;  // every bit: the byte before the next window is inside a run
};

// What a stretch of bytes does to the state, added up a window at a time, and composed with
// the stretches after it. QuoteStretch{} is an empty stretch, which changes nothing.
class QuoteStretch {
 public:
  // Adds a window (its marks, those past the stretch's end cleared) to the stretch's end.
  [[gnu::always_inline]] void add(const Marks& m) {
    quotes_ += static_cast<std::uint64_t>(std::popcount(m.quote));
  }

  // Adds the stretch after this one.
  void then(const QuoteStretch& next) { quotes_ += next.quotes_; }

  // The state after the stretch, from the state at its start. Each quote turns a run on or off,
  // so the count's parity is all that a stretch does.
  QuoteState after(QuoteState at_start) const {
    return QuoteState(at_start.in_run_ != (quotes_ % 2 != 0));
  }

 private:
  std::uint64_t quotes_ = 0;
};

}  // namespace textio
