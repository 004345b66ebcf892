// Text input streams: blocks read from a descriptor with CRs dropped and a Ctrl-Z ending the
// data, the line read, and the table of streams opened by name.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sys.h"
#include "textio.h"

namespace textio {

InStream std_in;

namespace {

constexpr char kCtrlZ = 26;

InStream opened[sys::kMaxOpenFiles];
bool in_use[sys::kMaxOpenFiles];

// Removes every CR from [p, end) in place and returns the new end.
char* drop_cr(char* p, char* end) {
  char* w = static_cast<char*>(std::memchr(p, kCr, end - p));
  if (w == nullptr) return end;
  for (char* r = w + 1; r < end;) {
    char* cr = static_cast<char*>(std::memchr(r, kCr, end - r));
    char* stop = cr != nullptr ? cr : end;
    std::memmove(w, r, stop - r);
    w += stop - r;
    r = stop + 1;
  }
  return w;
}

}  // namespace

bool refill(InStream& s) {
  while (!s.drained) {
    std::ptrdiff_t n = sys::read(s.fd, s.buf, kBlock);
    if (n <= 0) {
      if (n < 0) s.error = sys::last_error();
      s.drained = true;
      break;
    }
    char* end = s.buf + n;
    if (char* z = static_cast<char*>(std::memchr(s.buf, kCtrlZ, n)); z != nullptr) {
      end = z;
      s.drained = true;
    }
    s.pos = s.buf;
    s.end = drop_cr(s.buf, end);
    // A block of nothing but CRs delivers nothing; read on.
    if (s.pos != s.end) return true;
  }
  s.eof = true;
  return false;
}

std::size_t read_line_slow(InStream& s, char* buf, std::size_t n) {
  std::size_t taken = 0;
  const std::size_t room = n - 1;
  while (taken < room) {
    if (s.pos == s.end && !refill(s)) break;
    std::size_t len = std::min<std::size_t>(s.end - s.pos, room - taken);
    const char* lf = static_cast<const char*>(std::memchr(s.pos, '\n', len));
    if (lf != nullptr) len = lf - s.pos + 1;
    std::memcpy(buf + taken, s.pos, len);
    s.pos += len;
    taken += len;
    if (lf != nullptr) break;
  }
  s.taken = taken;
  if (taken == 0) return 0;
  buf[taken] = '\0';
  return s.error != 0 ? 0 : taken;
}

InStream* open_in(const char* path) {
  InStream* slot = nullptr;
  for (int i = 0; i < sys::kMaxOpenFiles && slot == nullptr; i++) {
    if (!in_use[i]) {
      in_use[i] = true;
      slot = &opened[i];
    }
  }
  if (slot == nullptr) {
    errno = EMFILE;
    return nullptr;
  }
  int fd = sys::open_read(path);
  if (fd < 0) {
    in_use[slot - opened] = false;
    return nullptr;
  }
  slot->fd = fd;
  slot->pos = slot->end = nullptr;
  slot->drained = slot->eof = false;
  slot->error = 0;
  slot->taken = 0;
  return slot;
}

void close_in(InStream* s) {
  sys::close(s->fd);
  in_use[s - opened] = false;
}

void reset_streams() {
  std_in.fd = 0;
  std_in.pos = std_in.end = nullptr;
  std_in.drained = std_in.eof = false;
  std_in.error = 0;
  std_in.taken = 0;
  std_out.pos = std_out.end = nullptr;
  std_out.ready = std_out.console = false;
  std::fill(std::begin(in_use), std::end(in_use), false);
}

}  // namespace textio
