// Text output on standard output: LF leaves as CR LF, held in a buffer unless a console.
#include "textout.h"

#include <algorithm>
#include <cstring>

#include "sys.h"
#include "text.h"

namespace textio {

thread_local OutStream std_out;
bool data_lf = false;

OutStream& out_stream() {
  return std_out;
}

namespace {

constexpr int kOut = 1;  // the descriptor of standard output
constexpr int kErr = 2;  // and of standard error

// The report of a stream used without a program's name: a failed write of a message is
// given up, there being nowhere left to report it.
void report_plainly(std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) write_err(part.data(), part.size());
  write_err("\n", 1);
}

}  // namespace

void (*report)(std::initializer_list<std::string_view>) = report_plainly;

void write_err(const char* p, std::size_t n) {
  while (n > 0) {
    const std::ptrdiff_t put = sys::write(kErr, p, n);
    if (put < 0) return;
    p += put;
    n -= put;
  }
}

namespace {

char out_buffer[kOutBuffer];

[[noreturn]] void fail_write(int err) {
  // A reader that has gone is no news to report: where no signal has already ended the
  // process, it ends quietly.
  if (sys::is_broken_pipe(err)) fail_out({});
  fail_out({"cannot write output: ", sys::error_text(err)});
}

void set_up(OutStream& s) {
  s.ready = true;
  s.console = sys::is_console(kOut);
  s.pos = s.buf = out_buffer;
  s.full = s.buf + (sys::widen_pipe(kOut, kPipeSize) ? kPipeWrite : kWrite);
  s.end = s.full + kOutRoom + kCopySlack;
}

}  // namespace

void write_out(const char* p, std::size_t n) {
  while (n > 0) {
    const std::ptrdiff_t put = sys::write(kOut, p, n);
    if (put < 0) fail_write(sys::last_error());
    p += put;
    n -= put;
  }
}

void flush_out() {
  OutStream& s = std_out;
  if (!s.ready) return;
  if (s.hand_on != nullptr) return s.hand_on(s);
  // Clear the buffer before writing, so that a failing write cannot be retried on the way out.
  const std::size_t n = s.pos - s.buf;
  s.pos = s.buf;
  write_out(s.buf, n);
}

void fail_out(std::initializer_list<std::string_view> message) {
  OutStream& s = std_out;
  if (s.fail != nullptr) s.fail(s, message);
  // After a failed write the buffer holds nothing: this writes nothing again.
  flush_out();
  if (message.size() > 0) report(message);
  sys::exit(sys::kFailure);
}

char* out_room_slow(std::size_t n) {
  OutStream& s = std_out;
  if (!s.ready) set_up(s);
  if (s.pos >= s.full || n + kCopySlack > static_cast<std::size_t>(s.end - s.pos)) flush_out();
  return s.pos;
}

void put_run(const char* p, std::size_t n) {
  while (n > 0) {
    const std::size_t part = std::min(n, kWrite);
    char* out = out_room(part);
    std::memcpy(out, p, part);
    out_done(out + part);
    p += part;
    n -= part;
  }
}

void put_string(std::string_view text) {
  while (!text.empty()) {
    const std::size_t len = std::min(text.find('\n'), text.size());
    put_run(text.data(), len);
    if (len == text.size()) break;
    out_done(store_line_end(out_room(2)));
    text.remove_prefix(len + 1);
  }
}

void put_data(std::string_view data) {
  if (!data_lf) return put_string(data);
  put_run(data.data(), data.size());
}

char* expand_lfs(char* from, char* to) {
  // The LFs' places, then the runs after them moved up from the back, so that no byte is moved
  // over before it is moved: the run after LF k moves up k + 1 bytes, and the LF with its CR
  // takes the two bytes before it. A record seldom holds many LFs; beyond a few dozen, a byte
  // at a time.
  constexpr int kMost = 64;
  char* lf[kMost];
  int n = 0;
  for (char* p = from; (p = static_cast<char*>(std::memchr(p, '\n', to - p))) != nullptr; p++) {
    if (n == kMost) {
      const auto all = std::count(from, to, '\n');
      char* const end = to + all;
      for (char* w = end; to != from;) {
        const char c = *--to;
        *--w = c;
        if (c == '\n') *--w = kCr;
      }
      return end;
    }
    lf[n++] = p;
  }
  char* run_end = to;
  for (int k = n; k-- > 0;) {
    std::memmove(lf[k] + 1 + (k + 1), lf[k] + 1, run_end - (lf[k] + 1));
    lf[k][k] = kCr;
    lf[k][k + 1] = '\n';
    run_end = lf[k];
  }
  return to + n;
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

void reset_out() {
  std_out.buf = std_out.pos = std_out.end = std_out.full = nullptr;
  std_out.hand_on = nullptr;
  std_out.fail = nullptr;
  std_out.ready = std_out.console = false;
  data_lf = false;
}

}  // namespace textio
