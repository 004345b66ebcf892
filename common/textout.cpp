// Text output on standard output: LF leaves as CR LF, held in a block unless a console.
#include <algorithm>
#include <cstring>

#include "exits.h"
#include "sys.h"
#include "textio.h"

namespace textio {

OutStream std_out;

namespace {

constexpr int kOut = 1;  // the descriptor of standard output

void write_all(const char* p, std::size_t n) {
  while (n > 0) {
    std::ptrdiff_t put = sys::write(kOut, p, n);
    if (put < 0) csv::fail_write(sys::last_error());
    p += put;
    n -= put;
  }
}

void set_up(OutStream& s) {
  s.ready = true;
  s.console = sys::is_console(kOut);
  s.pos = s.buf;
  // A console gets no inline room, so every character takes put_slow and leaves at once.
  s.end = s.console ? s.buf : s.buf + kBlock;
}

// Makes room for k more bytes in the buffer.
void reserve(OutStream& s, std::size_t k) {
  if (static_cast<std::size_t>(s.buf + kBlock - s.pos) < k) flush_out();
}

// Copies a run of bytes that holds no LF into the buffer; a run as long as the buffer goes
// out directly.
void put_bytes(OutStream& s, const char* p, std::size_t n) {
  if (static_cast<std::size_t>(s.buf + kBlock - s.pos) < n) {
    flush_out();
    if (n >= kBlock) {
      write_all(p, n);
      return;
    }
  }
  std::memcpy(s.pos, p, n);
  s.pos += n;
}

}  // namespace

void flush_out() {
  OutStream& s = std_out;
  if (!s.ready) return;
  // Clear the buffer before writing, so that a failing write cannot be retried on the way out.
  std::size_t n = s.pos - s.buf;
  s.pos = s.buf;
  write_all(s.buf, n);
}

void put_slow(char c) {
  OutStream& s = std_out;
  if (!s.ready) set_up(s);
  if (c == '\n') {
    reserve(s, 2);
    s.pos = store_line_end(s.pos);
  } else {
    reserve(s, 1);
    *s.pos++ = c;
  }
  if (s.console) flush_out();
}

void put_run_slow(const char* p, std::size_t n) {
  OutStream& s = std_out;
  if (!s.ready) set_up(s);
  put_bytes(s, p, n);
  if (s.console) flush_out();
}

void put_string(std::string_view text) {
  OutStream& s = std_out;
  if (!s.ready) set_up(s);
  while (!text.empty()) {
    std::size_t len = text.find('\n');
    put_bytes(s, text.data(), std::min(len, text.size()));
    if (len == std::string_view::npos) break;
    reserve(s, 2);
    s.pos = store_line_end(s.pos);
    text.remove_prefix(len + 1);
  }
  if (s.console) flush_out();
}

void put_name(const char* name) {
  OutStream& s = std_out;
  if (!s.ready) set_up(s);
  bool exact = true;
  const std::string_view bytes = sys::shown_name(name, exact);
  if (!exact && s.console) {
    flush_out();
    if (sys::write_console_text(kOut, bytes)) return;
  }
  put_string(bytes);
}

std::string_view shown_name(const char* name) {
  bool exact = true;
  return sys::shown_name(name, exact);
}

}  // namespace textio
