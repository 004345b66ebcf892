// A chunk's first line in its stretch, and the first pass of a quoted walk over the stretches.
#include "stretches.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "chunks.h"
#include "fields.h"
#include "scan.h"
#include "sys.h"
#include "text.h"

namespace textio {

namespace {

// The first pass: the stretch each counter takes next, and how far the counts have come. It
// has a lock of its own: it runs before any worker walks.
struct FirstPass {
  const Stretches* of = nullptr;
  int ahead = 0;
  Stretch* stretches = nullptr;
  sys::Lock lock;
  sys::Condition counted_more;  // a counter waits on it to come near enough again
  std::int64_t next = 0;        // the next stretch to count
  std::int64_t counted = 0;     // the stretches before this one are counted
  std::int64_t stop = kNone;    // the first stretch where the data ends, once known
};

// Sums up what the stretch k does to the quote state, and counts its LFs.
Stretch count_stretch(const Stretches& of, std::int64_t k) {
  // The counts read a window past the data.
  char buf[64 * 1024 + kWindow];
  Stretch counted;
  counted.counted = true;
  for (std::int64_t at = of.from + k * of.size, end = at + of.size; at < end && !counted.last;) {
    const std::ptrdiff_t n = sys::read_at(
        of.fd, buf,
        static_cast<std::size_t>(std::min<std::int64_t>(sizeof buf - kWindow, end - at)), at);
    if (n <= 0) {
      counted.last = n < 0;
      break;
    }
    const char* stop = static_cast<const char*>(std::memchr(buf, kCtrlZ, n));
    counted.last = stop != nullptr;
    if (stop == nullptr) stop = buf + n;
    add_stretch(buf, static_cast<std::size_t>(stop - buf), counted.quotes, counted.lfs);
    at += n;
  }
  return counted;
}

// A counter: counts stretches in turn with the others, up to the first where the data ends.
void count_in_turn(void* pass) {
  FirstPass& f = *static_cast<FirstPass*>(pass);
  for (;;) {
    sys::lock(f.lock);
    while (f.next < f.of->count && f.next <= f.stop && f.next >= f.counted + f.ahead)
      sys::wait(f.counted_more, f.lock);
    const std::int64_t k = f.next++;
    const bool done = k >= f.of->count || k > f.stop;
    sys::unlock(f.lock);
    if (done) return;
    const Stretch counted = count_stretch(*f.of, k);
    sys::lock(f.lock);
    f.stretches[k] = counted;
    while (f.counted < f.of->count && f.stretches[f.counted].counted) f.counted++;
    if (counted.last) f.stop = std::min(f.stop, k);
    sys::wake(f.counted_more);
    sys::unlock(f.lock);
  }
}

}  // namespace

LineStart first_line_in(const Stretches& of, const ReadMode& mode, std::int64_t at,
                        std::int64_t limit, QuoteState run) {
  if (at <= of.from) return {of.from};
  // A little first, as most lines are short; then more at a time. The byte before `at` comes
  // first: an LF there makes `at` a line's start where the state at `at` is outside runs.
  char buf[16 * 1024];
  std::int64_t p = at - 1;
  LineStart found{kNone};
  for (std::size_t want = 512; p + 1 < limit; want = sizeof buf) {
    // No further than the limit's byte: a stretch may be smaller than a read.
    const std::ptrdiff_t n = sys::read_at(
        of.fd, buf, static_cast<std::size_t>(std::min<std::int64_t>(want, limit - p)), p);
    if (n < 0) return {-1};
    const char* const end = buf + n;
    const char* lf = nullptr;
    if (!mode.quoted) {
      lf = static_cast<const char*>(std::memchr(buf, '\n', n));
    } else {
      for (const char* q = buf; q != end && lf == nullptr; q++) {
        if (p + (q - buf) < at) {
          if (*q == '\n' && !run.in_run()) lf = q;
          continue;
        }
        if (run.take(*q, mode.separator)) lf = q;
        // The lines are counted for the notes: an LF inside a run counts too.
        if (*q == '\n') found.lfs++;
      }
    }
    // A Ctrl-Z before the line's start ends the data there.
    const char* const stop = lf != nullptr ? lf : end;
    const void* const z = std::memchr(buf, kCtrlZ, stop - buf);
    if (n == 0 || z != nullptr) {
      found.ended = true;
      found.ctrl_z = z != nullptr;
      found.end = z != nullptr ? p + (static_cast<const char*>(z) - buf) + 1 : p;
      return found;
    }
    if (lf != nullptr) {
      const std::int64_t start = p + (lf - buf) + 1;
      found.at = start < limit ? start : kNone;
      return found;
    }
    p += n;
  }
  return found;
}

std::int64_t count_stretches(const Stretches& of, int ahead, int threads, Stretch* sums) {
  FirstPass f;
  f.of = &of;
  f.ahead = ahead;
  f.stretches = sums;
  sys::init(f.lock);
  sys::init(f.counted_more);
  std::uintptr_t started[kMostThreads];
  int n = 0;
  while (n < threads && sys::start_thread(count_in_turn, &f, started[n])) n++;
  for (std::uintptr_t t : std::span(started, n)) sys::join_thread(t);
  if (n == 0) return -1;
  const std::int64_t count = f.stop != kNone ? f.stop + 1 : of.count;
  Stretch sum;
  for (Stretch& s : std::span(sums, static_cast<std::size_t>(count + 1))) {
    const Stretch counted = s;
    s = sum;
    sum.quotes.then(counted.quotes);
    sum.lfs += counted.lfs;
  }
  return count;
}

}  // namespace textio
