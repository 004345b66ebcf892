// What the tests of the stream layer share: streams over pipes and files that read as a test
// wants them to, and the blocks that next_block delivers from them, checked against the rules
// of every block.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "lines.h"
#include "textin.h"

namespace test_streams {

using textio::InStream;
using textio::kRead;
using textio::kBuffer;
using textio::TextEnd;

// A stream as it would be after earlier use: its buffer full of commas, LFs, CRs and NULs
// and its index of set bits, so that a block that shows bytes past its data or before its
// start, or an index word left as it was, gives itself away.
inline std::unique_ptr<InStream> used_stream(int fd) {
  auto s = std::make_unique<InStream>();
  for (std::size_t i = 0; i < sizeof s->mem; i++) s->mem[i] = "\0,\n\r"[i % 4];
  std::fill(std::begin(s->commas), std::end(s->commas), ~std::uint64_t{0});
  std::fill(std::begin(s->lfs), std::end(s->lfs), ~std::uint32_t{0});
  s->fd = fd;
  return s;
}

// A stream whose reads return exactly the given strings, one a read: a packet-mode pipe fed
// by a thread. A string longer than PIPE_BUF comes in reads of PIPE_BUF, and a read that asks
// for less than a string loses the rest of it, so the strings suit lines well below the
// buffer's size. With then_fail they wait in the pipe from the start and the read after them
// fails (EAGAIN) where the data would end; they must then fit in the pipe.
class ReadsStream {
 public:
  explicit ReadsStream(std::vector<std::string> reads, bool then_fail = false) {
    int fds[2];
    // The reader may stop early (a Ctrl-Z); the writer then sees EPIPE, not the signal.
    signal(SIGPIPE, SIG_IGN);
    if (pipe2(fds, O_DIRECT | (then_fail ? O_NONBLOCK : 0)) != 0) throw std::runtime_error("pipe2");
    s_ = used_stream(fds[0]);
    if (then_fail) {
      held_open_ = fds[1];
      for (const auto& c : reads) {
        if (write(fds[1], c.data(), c.size()) != static_cast<ssize_t>(c.size()))
          throw std::runtime_error("the reads do not fit in the pipe");
      }
      return;
    }
    writer_ = std::thread([fd = fds[1], reads = std::move(reads)] {
      for (const auto& c : reads) {
        if (write(fd, c.data(), c.size()) != static_cast<ssize_t>(c.size())) break;
      }
      close(fd);
    });
  }
  ~ReadsStream() {
    close(s_->fd);
    if (writer_.joinable()) writer_.join();
    if (held_open_ >= 0) close(held_open_);
  }
  InStream& get() { return *s_; }

 private:
  std::unique_ptr<InStream> s_;
  std::thread writer_;
  int held_open_ = -1;
};

// A stream over a file in memory: every read gets all that it asks for, as from a disk.
class FileStream {
 public:
  explicit FileStream(const std::string& data) {
    const int fd = memfd_create("input", MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error("memfd_create");
    for (std::size_t at = 0; at < data.size();) {
      const ssize_t n = write(fd, data.data() + at, data.size() - at);
      if (n <= 0) throw std::runtime_error("write");
      at += n;
    }
    lseek(fd, 0, SEEK_SET);
    s_ = used_stream(fd);
  }
  ~FileStream() { close(s_->fd); }
  InStream& get() { return *s_; }

 private:
  std::unique_ptr<InStream> s_;
};

// The text of a line (or of a part of one) as the rules give it: without a CR that ends it,
// and up to its first NUL.
inline std::string rule_text(const char* p, const char* q) {
  std::string t(p, q);
  if (!t.empty() && t.back() == textio::kCr) t.pop_back();
  return t.substr(0, t.find('\0'));
}

// What breaks the rules that every block holds to, in the block that next_block has just
// made ready; empty when nothing does. Checks the whole index: the LF offsets, and the comma
// bitmap of all bytes read with the zero word after it.
inline std::string block_problem(const InStream& s) {
  const char* const buf = s.buf();
  const std::size_t len = s.data_end - buf;
  if (len > kBuffer) return "more bytes than the buffer holds";
  std::vector<std::uint32_t> lfs;
  for (std::size_t i = 0; i < len; i++) {
    if (buf[i] == '\n') lfs.push_back(static_cast<std::uint32_t>(i));
  }
  if (!std::equal(s.lf, s.lf_end, lfs.begin(), lfs.end())) return "LF offsets not those of its LFs";
  if (lfs.empty() ? s.end != s.data_end || len != kBuffer : s.end != buf + lfs.back() + 1)
    return "ends neither after its last LF nor as a full buffer";
  if (s.index_commas) {
    for (std::size_t w = 0; w <= (len + 63) / 64; w++) {
      std::uint64_t want = 0;
      for (std::size_t i = 64 * w; i < std::min(len, 64 * w + 64); i++) {
        if (buf[i] == ',') want |= std::uint64_t{1} << (i % 64);
      }
      if (s.commas[w] != want) return "comma bitmap word " + std::to_string(w);
    }
  }
  for (std::size_t i = 0; i < len; i++) {
    const bool before_lf = i + 1 < len && buf[i + 1] == '\n';
    const bool kept = s.text_end == TextEnd::before_lf ? before_lf : s.text_end == TextEnd::at_nul;
    if (buf[i] == textio::kCtrlZ) return "a Ctrl-Z at " + std::to_string(i);
    if (buf[i] == textio::kCr && !(s.text_end == TextEnd::before_lf && before_lf))
      return "a CR at " + std::to_string(i);
    if (buf[i] == '\0' && !kept) return "a NUL that the text end misses at " + std::to_string(i);
  }
  const textio::Block b = textio::block_of(s);
  const char* p = buf;
  for (const std::uint32_t* lf = s.lf; lf != s.lf_end; lf++) {
    const char* const q = buf + *lf;
    if (std::string(p, textio::text_end(b.text_end, p, q)) != rule_text(p, q))
      return "text end of the line at " + std::to_string(p - buf);
    p = q + 1;
  }
  if (lfs.empty() && std::string(p, textio::text_end(b.text_end, p, s.end)) != rule_text(p, s.end))
    return "text end of the part";
  return "";
}

// A block as a test sees it: its bytes with any CR directly before an LF dropped, and
// whether it is a part of a line longer than the buffer.
struct Piece {
  std::string bytes;
  bool part;
  bool operator==(const Piece&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Piece& p) {
  return os << testing::PrintToString(p.bytes) << (p.part ? " (part)" : "");
}

struct Delivered {
  std::vector<Piece> blocks;
  std::string text;  // the lines' texts by text_end, each with its LF, and the parts' texts
  std::string cut;   // what stays between pos and data_end after the last block
  int error = 0;
};

// Takes every block of the stream, checking each against the rules of all blocks.
inline Delivered read_blocks(InStream& s) {
  Delivered d;
  while (textio::next_block(s)) {
    EXPECT_EQ(block_problem(s), "") << "block " << d.blocks.size();
    Piece piece{"", s.lf == s.lf_end};
    for (const char* p = s.buf(); p < s.end; p++) {
      if (!(*p == textio::kCr && p + 1 < s.end && p[1] == '\n')) piece.bytes += *p;
    }
    d.blocks.push_back(std::move(piece));
    const textio::Block b = textio::block_of(s);
    const char* p = b.buf;
    for (const std::uint32_t* lf = b.lf; lf != b.lf_end; lf++) {
      const char* const q = b.buf + *lf;
      d.text.append(p, textio::text_end(b.text_end, p, q)) += '\n';
      p = q + 1;
    }
    if (p != b.end) d.text.append(p, textio::text_end(b.text_end, p, b.end));
    if (d.blocks.size() > 10000) break;  // a stream that never ends fails, not hangs
  }
  EXPECT_TRUE(s.eof);
  d.cut.assign(s.buf(), s.data_end);
  d.error = s.error;
  EXPECT_FALSE(textio::next_block(s)) << "the end is sticky";
  return d;
}

inline std::vector<std::string> bytes_of(const std::vector<Piece>& blocks) {
  std::vector<std::string> bytes;
  for (const Piece& p : blocks) {
    EXPECT_FALSE(p.part) << p;
    bytes.push_back(p.bytes);
  }
  return bytes;
}

inline std::string without_crs(std::string s) {
  std::erase(s, textio::kCr);
  return s;
}

// n bytes of line text: letters with commas among them, no LF.
inline std::string fill(std::size_t n) {
  std::string t(n, 'a');
  for (std::size_t i = 0; i < n; i++)
    t[i] = (i * 7 + i / 13) % 11 == 0 ? ',' : static_cast<char>('a' + i % 26);
  return t;
}

}  // namespace test_streams
