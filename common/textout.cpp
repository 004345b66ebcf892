// Text output on standard output (LF leaves as CR LF, held in a block unless a console), and
// the ways a program ends.
#include <algorithm>
#include <cstring>

#include "sys.h"
#include "textio.h"

namespace textio {

OutStream std_out{1, std_out.buf, std_out.buf, false, false, {}};
const char* program_name = "";

namespace {

constexpr char kCr = 13;

// A message to standard error is built here and leaves in one write; a longer one (a very
// long file name) leaves in several. Fixed, so that reporting needs no memory.
constexpr std::size_t kMessage = 1024;

void write_fd(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    std::ptrdiff_t put = sys::write(fd, p, n);
    if (put < 0) return;
    p += put;
    n -= put;
  }
}

// Writes "NAME: " and the parts, then LF, to standard error.
void write_err(std::initializer_list<std::string_view> parts) {
  char msg[kMessage];
  std::size_t len = 0;
  auto add = [&](std::string_view text) {
    while (!text.empty()) {
      if (len == kMessage) {
        write_fd(2, msg, len);
        len = 0;
      }
      const std::size_t n = std::min(text.size(), kMessage - len);
      std::memcpy(msg + len, text.data(), n);
      len += n;
      text.remove_prefix(n);
    }
  };
  add(program_name);
  add(": ");
  for (std::string_view part : parts) add(part);
  add("\n");
  write_fd(2, msg, len);
}

// A failed write stops the program at once. A reader that has gone is no news to report:
// where no signal has already ended the process, it ends quietly.
[[noreturn]] void fail_write(int err) {
  if (!sys::is_broken_pipe(err)) write_err({"cannot write output: ", sys::error_text(err)});
  sys::exit(-1);
}

void write_all(const char* p, std::size_t n) {
  while (n > 0) {
    std::ptrdiff_t put = sys::write(std_out.fd, p, n);
    if (put < 0) fail_write(sys::last_error());
    p += put;
    n -= put;
  }
}

void set_up(OutStream& s) {
  s.ready = true;
  s.console = sys::is_console(s.fd);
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
    *s.pos++ = kCr;
  } else {
    reserve(s, 1);
  }
  *s.pos++ = c;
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
    *s.pos++ = kCr;
    *s.pos++ = '\n';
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
    if (sys::write_console_text(s.fd, bytes)) return;
  }
  put_string(bytes);
}

std::string_view shown_name(const char* name) {
  bool exact = true;
  return sys::shown_name(name, exact);
}

void end_program(int status) {
  flush_out();
  sys::exit(status);
}

void exit_after_key() {
  read_char(std_in);
  end_program(-1);
}

void usage_exit(std::string_view text) {
  put_string(text);
  exit_after_key();
}

void fail(std::initializer_list<std::string_view> message) {
  flush_out();
  write_err(message);
  sys::exit(-1);
}

void fail_read(std::string_view what, int err) {
  fail({"cannot read ", what, ": ", sys::error_text(err)});
}

}  // namespace textio
