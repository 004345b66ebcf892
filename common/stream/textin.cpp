// Text input streams: blocks of whole lines read from a descriptor with CRs dropped and a
// Ctrl-Z ending the data, the index of each block, and the table of streams opened by name.
#include "textin.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "block_index.h"
#include "fields.h"
#include "kernels.h"
#include "plain_quotes.h"
#include "sys.h"
#include "textout.h"

namespace textio {

InStream std_in;

namespace {

// How many streams open_in has open.
int open_count = 0;

// Readies a stream to read fd from its start in `mode`. The buffer and index keep their old
// bytes, which no block shows.
void reset(InStream& s, int fd, const ReadMode& mode = {}) {
  static_cast<StreamState&>(s) = StreamState{};
  s.fd = fd;
  static_cast<ReadMode&>(s) = mode;
}

// Indexes a block; the rare bytes are placed only where they have been found (in the block
// before, or in a stream's blocks since the first, where the scan cannot tell them exactly),
// and quotes marked only in a quoted stream where they have been found. Elsewhere the index notes
// whether a quote comes, until a plain stream finds a field that begins with one.
struct IndexBlock {
  template <class Scan, bool kCommas, bool kRare>
  [[gnu::always_inline]] static Found by_quotes(InStream& s, std::size_t len) {
    if (s.quotes_seen) {
      if (kCommas && s.index_quotes)
        return index_block<Scan, kCommas, kRare, Quotes::mark, false, kCommas>(s, len);
      return index_block<Scan, kCommas, kRare, Quotes::mark>(s, len);
    }
    // A stream that watches runs follows the quotes of every block.
    if (s.findings.field_quote_line != 0 && !s.watch_runs)
      return index_block<Scan, kCommas, kRare, Quotes::off>(s, len);
    // Where quotes stand inside fields, a rare test that took them too would answer in every
    // block, and each would be indexed twice.
    if (!Scan::kQuoteInRare || s.quotes_in_fields)
      return index_block<Scan, kCommas, kRare, Quotes::watch>(s, len);
    return index_block<Scan, kCommas, kRare, Quotes::watch, true>(s, len);
  }

  template <class Kernels>
  [[gnu::always_inline]] static Found run(InStream& s, std::size_t& len) {
    using Scan = typename Kernels::Scan;
    if (s.index_commas) {
      return s.rare_seen ? by_quotes<Scan, true, true>(s, len)
                         : by_quotes<Scan, true, false>(s, len);
    }
    return s.rare_seen ? by_quotes<Scan, false, true>(s, len)
                       : by_quotes<Scan, false, false>(s, len);
  }
};

// Tells whether the chosen scan's cheap index tells rare bytes exactly (see scan.h).
struct ExactLow {
  template <class Kernels>
  static bool run() {
    return Kernels::Scan::kExactLow;
  }
};

// Applies the text input rules to [p, p + len) in place: cuts it at the first Ctrl-Z, which
// ends the data, and removes every CR. Returns the new length.
std::size_t clean(InStream& s, char* p, std::size_t len) {
  if (const void* z = std::memchr(p, kCtrlZ, len)) {
    // The bytes after it are the last read's: a Ctrl-Z is found in the first bytes cleaned
    // that hold it, and nothing is read after those before they are cleaned.
    s.after_ctrl_z = static_cast<std::int64_t>(len) - (static_cast<const char*>(z) - p) - 1;
    len = static_cast<const char*>(z) - p;
    s.drained = s.ctrl_z = true;
  }
  char* const end = p + len;
  char* w = static_cast<char*>(std::memchr(p, kCr, len));
  if (w == nullptr) return len;
  for (char* r = w + 1; r < end;) {
    char* cr = static_cast<char*>(std::memchr(r, kCr, end - r));
    char* stop = cr != nullptr ? cr : end;
    std::memmove(w, r, stop - r);
    w += stop - r;
    r = stop + 1;
  }
  return w - p;
}

// The first LF of [p, q) that ends a line: any LF, or in a quoted stream one that ends a
// record, the quote state at p being `run`, which it carries on to q (or past that LF); nullptr
// where none does. A quoted stream's search goes a byte at a time, but only until the first
// record ends.
const char* line_end_in(const InStream& s, const char* p, const char* q, QuoteState& run) {
  if (!s.quoted) return static_cast<const char*>(std::memchr(p, '\n', q - p));
  for (; p != q; p++) {
    if (run.take(*p, s.separator)) return p;
  }
  return nullptr;
}

// Reads up to n bytes of the stream's source: from its descriptor's position, noting a read
// that paused, or, for a range of a file, from the range's next byte.
std::ptrdiff_t read_some(InStream& s, char* p, std::size_t n) {
  if (s.at < 0) {
    if (!s.ahead.empty() || s.ahead_ends) {
      const std::size_t got = std::min(n, s.ahead.size());
      std::memcpy(p, s.ahead.data(), got);
      s.ahead.remove_prefix(got);
      s.paused = false;
      return static_cast<std::ptrdiff_t>(got);
    }
    const std::ptrdiff_t got = sys::read(s.fd, p, n);
    s.paused = got > 0 && static_cast<std::size_t>(got) < n;
    if (got > 0 && s.keep != nullptr) keep(*s.keep, p, static_cast<std::size_t>(got));
    return got;
  }
  if (s.range_done) return 0;
  if (s.at < s.until)
    n = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(n), s.until - s.at));
  std::ptrdiff_t got = sys::read_at(s.fd, p, n, s.at);
  if (got == 0 && s.at_data_end != nullptr) {
    bool (*const at_end)(InStream&) = s.at_data_end;
    s.at_data_end = nullptr;
    if (at_end(s)) {
      s.until = INT64_MAX;
      got = sys::read_at(s.fd, p, n, s.at);
    }
  }
  if (got <= 0) return got;
  const std::int64_t was = s.at;
  s.at += got;
  if (s.at < s.until) return got;
  // Once the range's last byte is read, its last line ends at the first LF from that byte on
  // (outside quoted runs, in a quoted stream). range_run is the state at `until`, after that
  // byte, which an LF does not change: an LF there ends the record where `until` is outside.
  const char* q = p + (std::max(was, s.until - 1) - was);
  const char* lf = nullptr;
  if (s.quoted && was <= s.until - 1) {
    if (*q == '\n' && !s.range_run.in_run()) lf = q;
    q++;
  }
  if (lf == nullptr) lf = line_end_in(s, q, p + got, s.range_run);
  if (lf == nullptr) return got;
  const std::ptrdiff_t kept = lf + 1 - p;
  s.at = was + kept;
  s.range_done = true;
  return kept;
}

// Reads on after the first len bytes of the buffer, of which the first `searched` hold no
// line end (and end in the quote state `run`), until a line end comes, the buffer is
// full, or the data ends. Returns the new length. Each byte is searched once: a block read in
// many small reads, each with an LF inside a run, costs no more than one read in one.
std::size_t read_more(InStream& s, std::size_t len, std::size_t searched, QuoteState& run) {
  char* const buf = s.buf();
  while (!s.drained && len < kBuffer) {
    if (line_end_in(s, buf + searched, buf + len, run) != nullptr) break;
    // A Ctrl-Z in what was read ends the data before any further read can fail.
    len = searched + clean(s, buf + searched, len - searched);
    if (s.drained) break;
    searched = len;
    // A source that paused may keep the next read waiting: what is held for the lines
    // before leaves first, so that a reader downstream is not kept waiting with it.
    if (s.paused) flush_out();
    const std::size_t asked = std::min(kRead, kBuffer - len);
    const std::ptrdiff_t n = read_some(s, buf + len, asked);
    if (n <= 0) {
      if (n < 0) s.error = sys::last_error();
      s.drained = true;
    } else {
      len += n;
    }
  }
  return len;
}

// Counts the LFs of [p, q).
std::uint64_t count_lfs(const char* p, const char* q) {
  return static_cast<std::uint64_t>(std::count(p, q, '\n'));
}

// Keeps, for a quoted stream, the count of lines and where the run open at the block's end
// opened: in the block, or, where the block has no quote that opened it, a block before. At
// the end of the data that run is closed there, by the data's last LF, which then ends the
// record.
void follow_runs(InStream& s, std::size_t len, const Found& found, bool is_part,
                 std::uint32_t part_end) {
  const char* const buf = s.buf();
  if (found.at_end.in_run() && (is_part || s.drained)) {
    if (const char* q = QuoteState::run_opener(buf, buf + len))
      s.open_line = s.lines_before + count_lfs(buf, q) + 1;
  }
  if (found.at_end.in_run() && s.drained && s.error == 0 && len > 0) {
    std::uint32_t* lf_end = s.lfs + (s.lf_end - s.lfs);
    *lf_end = static_cast<std::uint32_t>(len - 1);
    s.lf_end = lf_end + 1;
    if (s.inner != nullptr) {
      // The last LF was inside the run: it leaves the inner list.
      std::uint32_t* last = std::find(s.inner_lfs, s.inner_lfs + kBuffer + 2, kNoLf) - 1;
      *last = kNoLf;
      if (last == s.inner_lfs) s.inner = nullptr;
    }
    s.findings.unclosed_line = s.open_line;
  }
  const std::uint32_t end = s.lf != s.lf_end ? s.lf_end[-1] + 1 : is_part ? part_end : 0;
  std::uint64_t inner = 0;
  if (s.inner != nullptr) {
    for (const std::uint32_t* p = s.inner; *p < end; p++) inner++;
  }
  s.lines_before += static_cast<std::uint64_t>(s.lf_end - s.lf) + inner;
  s.run = is_part ? found.at_end : QuoteState{};
}

// Tells whether the byte at offset `at` of the block is an LF that ends a line: any LF, or in a
// quoted stream one outside quoted runs, which the block's list of LFs holds.
bool ends_line_at(const InStream& s, std::size_t at) {
  if (s.buf()[at] != '\n') return false;
  return !s.quoted || std::binary_search(s.lf, s.lf_end, static_cast<std::uint32_t>(at));
}

// Keeps the lines of the first NUL that ended a line's text before its LF (one directly
// before the LF that ends its line cuts off nothing but itself) and of the first quote that
// opened a run inside a field, where the block's bytes up to `end` (its lines, or its part)
// hold the first of the stream; `lines_before` counts the LFs before the block. Where the index
// found rare bytes other than before LFs, the exact rules have left only NULs among them (and
// no CR). The bytes after `end` start the next block, where the byte after a NUL among them is
// known; so is the byte after a NUL that ends a part, which waits in nul_part_line for it (a
// CR there, before an LF, is dropped).
void note_lines(InStream& s, std::uint64_t lines_before, std::size_t end, const Found& found) {
  const char* const buf = s.buf();
  if (s.nul_part_line != 0) {
    const std::size_t next = end > 1 && buf[0] == kCr ? 1 : 0;
    if (end > 0 && !ends_line_at(s, next)) s.findings.nul_line = s.nul_part_line;
    s.nul_part_line = 0;
  }
  if (s.findings.nul_line == 0 && found.any && found.not_before_lf) {
    for (const char* p = buf; (p = static_cast<const char*>(std::memchr(p, '\0', buf + end - p)));
         p++) {
      if (p + 1 == buf + end) {
        s.nul_part_line = lines_before + count_lfs(buf, p) + 1;
      } else if (!ends_line_at(s, static_cast<std::size_t>(p + 1 - buf))) {
        s.findings.nul_line = lines_before + count_lfs(buf, p) + 1;
        break;
      }
    }
  }
  if (s.findings.inner_quote_line == 0 && found.inner_quote != kNoLf)
    s.findings.inner_quote_line = lines_before + count_lfs(buf, buf + found.inner_quote) + 1;
}

// At the data's start, drops from a quoted stream's first len bytes a UTF-8 byte-order mark,
// with the CRs before and inside it that the text rules drop; returns the new length. A full
// buffer that it leaves is read on, searched again from its start, so that a part stays one.
std::size_t drop_mark(InStream& s, std::size_t len, QuoteState& run) {
  s.data_start = false;
  if (!s.quoted) return len;
  char* const buf = s.buf();
  std::size_t i = 0;
  for (const char c : {'\xEF', '\xBB', '\xBF'}) {
    while (i < len && buf[i] == kCr) i++;
    if (i == len || buf[i] != c) return len;
    i++;
  }
  std::memmove(buf, buf + i, len - i);
  if (len < kBuffer) return len - i;
  run = s.run;
  return read_more(s, len - i, 0, run);
}

// Reads on into the buffer after its first len bytes until a line ends there, and at the end
// of the data applies the exact rules once and gives a last line its LF. Returns the new
// length; `cleaned` tells whether the exact rules have run on the whole buffer.
std::size_t read_lines(InStream& s, std::size_t len, std::size_t searched, QuoteState& run,
                       bool& cleaned) {
  char* const buf = s.buf();
  len = read_more(s, len, searched, run);
  // Before a last line gets its LF: data of the mark alone has no line.
  if (s.data_start) len = drop_mark(s, len, run);
  if (s.drained && s.error == 0) {
    len = clean(s, buf, len);
    cleaned = true;
    if ((len > 0 && buf[len - 1] != '\n') || (len == 0 && s.continues_line)) buf[len++] = '\n';
  }
  return len;
}

// Indexes the first len bytes of the buffer, and again where the index finds rare bytes or a
// quoted stream's quotes for the first time, placing them. (Where the cheap index answers
// "maybe rare" of a quote, the quotes are found only by the index that places rare bytes, and a
// quoted stream indexes a third time.)
Found index(InStream& s, std::size_t len) {
  Found found = run_fastest<IndexBlock>(s, len);
  for (;;) {
    const bool new_rare = found.any && !s.rare_seen;
    const bool new_quotes = found.quote && s.quoted && !s.quotes_seen;
    if (!new_rare && !new_quotes) return found;
    s.rare_seen = s.rare_seen || new_rare;
    s.quotes_seen = s.quotes_seen || new_quotes;
    found = run_fastest<IndexBlock>(s, len);
  }
}

// Makes the indexed first len bytes of the buffer the stream's block, and keeps what they
// showed for the index of the next.
bool finish(InStream& s, std::size_t len, const Found& found) {
  char* const buf = s.buf();
  const bool is_part = s.lf == s.lf_end && len == kBuffer;
  // A part ends before an LF inside a run, which the next block then starts with: where the
  // data ends after it, it is the data's last LF, which ends the record.
  const std::size_t part_end = is_part && buf[len - 1] == '\n' ? len - 1 : len;
  // Where the scan tells rare bytes exactly, a block left without them takes the stream back to
  // the cheap index: a stream of CR LF lines stays with the exact one, a lone CR costs its
  // block. Elsewhere a TAB would look rare in every block: the exact index stays.
  if (!found.any && run_fastest<ExactLow>()) s.rare_seen = false;
  const std::uint64_t lines_before = s.lines_before;
  if (s.quoted) {
    follow_runs(s, len, found, is_part, static_cast<std::uint32_t>(part_end));
  } else {
    s.lines_before += static_cast<std::uint64_t>(s.lf_end - s.lf);
  }
  const std::size_t lines_end = s.lf != s.lf_end ? s.lf_end[-1] + std::size_t{1} : part_end;
  note_lines(s, lines_before, lines_end, found);
  if (!s.quoted) note_plain_quotes(s, len, lines_end, found, lines_before);
  s.text_end = !found.any            ? TextEnd::at_lf
               : found.not_before_lf ? TextEnd::at_nul
                                     : TextEnd::before_lf;
  s.data_end = buf + len;
  if (s.lf != s.lf_end) {
    s.end = buf + s.lf_end[-1] + 1;
    s.continues_line = false;
    return true;
  }
  s.end = buf + part_end;
  if (is_part) {
    s.continues_line = true;
    return true;
  }
  // Nothing left, or the unfinished line of a failed read.
  s.eof = true;
  return false;
}

}  // namespace

bool next_block(InStream& s) {
  if (s.eof) return false;
  char* const buf = s.buf();
  const bool continues = s.continues_line;
  s.before = continues ? s.end[-1] : '\n';
  buf[-1] = '\n';  // the byte before the first line is no CR or NUL of it
  // The unfinished line moves to the front; it holds no LF and was cleaned with its block.
  std::size_t len = s.data_end - s.end;
  if (len > 0) std::memmove(buf, s.end, len);
  // A quoted stream searches the unfinished line too, for its run state.
  std::size_t searched = s.quoted ? 0 : len;
  QuoteState run = s.run;
  bool cleaned = false;
  for (;;) {
    len = read_lines(s, len, searched, run, cleaned);
    const Found found = index(s, len);
    // CRs and NULs directly before LFs are taken as they stand; other rare bytes, and any
    // Ctrl-Z, have the exact rules applied to the block, which is then read on (into the room
    // that dropped CRs left, where the block is a part) and indexed again. Once the rules
    // change nothing, only NULs are left.
    if (found.any && (found.not_before_lf || found.ctrl_z)) {
      const std::size_t was = len;
      len = clean(s, buf, len);
      if (!cleaned || len != was) {
        cleaned = true;
        searched = 0;
        run = s.run;
        continue;
      }
    }
    return finish(s, len, found);
  }
}

int read_char(InStream& s) {
  // The character after the block, from the bytes it left, or else read: a byte at a time
  // from a file or pipe, so that a command that shares the input afterwards finds the rest
  // (a CR, which the text rules drop, is followed by the next byte); a line from a console,
  // which the user ends with Enter and which is taken whole, so that no rest of it reaches
  // the shell.
  const std::size_t size = sys::is_console(s.fd) ? kRead : 1;
  while (s.end == s.data_end) {
    if (s.drained || s.eof) {
      s.eof = true;
      return -1;
    }
    char* const buf = s.buf();
    const std::ptrdiff_t n = sys::read(s.fd, buf, size);
    if (n <= 0) {
      if (n < 0) s.error = sys::last_error();
      s.drained = true;
      continue;
    }
    s.end = buf;
    s.data_end = buf + clean(s, buf, n);
    s.lf = s.lf_end = s.lfs;
  }
  return static_cast<unsigned char>(*s.end++);
}

void leave_after_ctrl_z(const InStream& s) {
  std::int64_t at = 0;
  if (s.ctrl_z && s.at < 0 && sys::file_size(s.fd, at) >= 0) sys::seek(s.fd, at - s.after_ctrl_z);
}

void read_std_in_as(const ReadMode& mode) {
  static_cast<ReadMode&>(std_in) = mode;
}

InStream* open_in(const char* path, const ReadMode& mode, std::string_view& why) {
  if (open_count == sys::kMaxOpenFiles) {
    static_assert(sys::kMaxOpenFiles == 47, "the reason names the limit");
    why = "at most 47 files can be open at once";
    return nullptr;
  }
  // From malloc: a stream holds its buffer and the buffer's index whole, and the C++ library's
  // operator new would bring its exceptions along.
  void* const room = std::malloc(sizeof(InStream));
  if (room == nullptr) {
    why = "out of memory";
    return nullptr;
  }
  const int fd = sys::open_read(path);
  if (fd < 0) {
    why = sys::error_text(sys::last_error());
    std::free(room);
    return nullptr;
  }
  InStream* const s = new (room) InStream;
  reset(*s, fd, mode);
  open_count++;
  return s;
}

void open_range(InStream& s, int fd, std::int64_t at, std::int64_t until, const ReadMode& mode) {
  reset(s, fd, mode);
  s.at = at;
  s.until = until;
}

void keep(Kept& kept, const char* p, std::size_t n) {
  if (kept.len + n + kPad > kept.cap) grow(kept.bytes, kept.cap, kept.len + n + kPad);
  std::memcpy(kept.bytes + kept.len, p, n);
  kept.len += n;
}

void open_keeping(InStream& s, int fd, Kept& kept, const ReadMode& mode) {
  reset(s, fd, mode);
  s.keep = &kept;
}

void read_kept_first(const Kept& kept, bool ends) {
  std_in.ahead = {kept.bytes, kept.len};
  std_in.ahead_ends = ends;
}

void close_in(InStream* s) {
  sys::close(s->fd);
  open_count--;
  // A stream holds nothing to release: its memory goes back as it is.
  std::free(s);
}

void reset_in() {
  reset(std_in, 0);
  open_count = 0;
}

}  // namespace textio
