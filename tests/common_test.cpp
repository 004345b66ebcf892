// Unit tests of the text stream layer: the blocks of lines that next_block delivers under the
// text input rules, the index it builds of them, the bit kernels beneath that index, output,
// and the column-number rule.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "column.h"
#include "gtest/gtest.h"
#include "kernels.h"
#include "lines.h"
#include "quote.h"
#include "sys.h"

namespace {

using textio::InStream;
using textio::kBlock;
using textio::kBuffer;
using textio::TextEnd;

// A stream as it would be after earlier use: its buffer full of commas, LFs, CRs and NULs
// and its index of set bits, so that a block that shows bytes past its data or before its
// start, or an index word left as it was, gives itself away.
std::unique_ptr<InStream> used_stream(int fd) {
  auto s = std::make_unique<InStream>();
  for (std::size_t i = 0; i < sizeof s->mem; i++) s->mem[i] = "\0,\n\r"[i % 4];
  std::fill(std::begin(s->commas), std::end(s->commas), ~std::uint64_t{0});
  std::fill(std::begin(s->lfs), std::end(s->lfs), ~std::uint32_t{0});
  s->fd = fd;
  return s;
}

// A stream whose reads return exactly the given chunks, one per read: a packet-mode pipe fed
// by a thread. A chunk longer than PIPE_BUF comes in reads of PIPE_BUF, and a read that asks
// for less than a chunk loses the rest of it, so chunks suit lines well below the buffer's
// size. With then_fail the chunks wait in the pipe from the start and the read after them
// fails (EAGAIN) where the data would end; they must then fit in the pipe.
class ChunkedStream {
 public:
  explicit ChunkedStream(std::vector<std::string> chunks, bool then_fail = false) {
    int fds[2];
    // The reader may stop early (a Ctrl-Z); the writer then sees EPIPE, not the signal.
    signal(SIGPIPE, SIG_IGN);
    if (pipe2(fds, O_DIRECT | (then_fail ? O_NONBLOCK : 0)) != 0) throw std::runtime_error("pipe2");
    s_ = used_stream(fds[0]);
    if (then_fail) {
      held_open_ = fds[1];
      for (const auto& c : chunks) {
        if (write(fds[1], c.data(), c.size()) != static_cast<ssize_t>(c.size()))
          throw std::runtime_error("the chunks do not fit in the pipe");
      }
      return;
    }
    writer_ = std::thread([fd = fds[1], chunks = std::move(chunks)] {
      for (const auto& c : chunks) {
        if (write(fd, c.data(), c.size()) != static_cast<ssize_t>(c.size())) break;
      }
      close(fd);
    });
  }
  ~ChunkedStream() {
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
std::string rule_text(const char* p, const char* q) {
  std::string t(p, q);
  if (!t.empty() && t.back() == textio::kCr) t.pop_back();
  return t.substr(0, t.find('\0'));
}

// What breaks the rules that every block holds to, in the block that next_block has just
// made ready; empty when nothing does. Checks the whole index: the LF offsets, and the comma
// bitmap of all bytes read with the zero word after it.
std::string block_problem(const InStream& s) {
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

std::ostream& operator<<(std::ostream& os, const Piece& p) {
  return os << testing::PrintToString(p.bytes) << (p.part ? " (part)" : "");
}

struct Delivered {
  std::vector<Piece> blocks;
  std::string text;  // the lines' texts by text_end, each with its LF, and the parts' texts
  std::string cut;   // what stays between pos and data_end after the last block
  int error = 0;
};

// Takes every block of the stream, checking each against the rules of all blocks.
Delivered read_blocks(InStream& s) {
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

std::vector<std::string> bytes_of(const std::vector<Piece>& blocks) {
  std::vector<std::string> bytes;
  for (const Piece& p : blocks) {
    EXPECT_FALSE(p.part) << p;
    bytes.push_back(p.bytes);
  }
  return bytes;
}

std::string without_crs(std::string s) {
  std::erase(s, textio::kCr);
  return s;
}

// n bytes of line text: letters with commas among them, no LF.
std::string fill(std::size_t n) {
  std::string t(n, 'a');
  for (std::size_t i = 0; i < n; i++)
    t[i] = (i * 7 + i / 13) % 11 == 0 ? ',' : static_cast<char>('a' + i % 26);
  return t;
}

TEST(NextBlock, FollowsTheTextRules) {
  const std::string z(1, textio::kCtrlZ);
  const struct {
    const char* why;
    std::vector<std::string> chunks;  // one a read
    std::vector<std::string> want;    // the blocks, with a CR directly before an LF dropped
  } cases[] = {
      {"lines with LF", {"a\nb\n"}, {"a\nb\n"}},
      {"one block a read that brings an LF", {"a\n", "b,c\n"}, {"a\n", "b,c\n"}},
      {"empty lines", {"\n\n", "\n"}, {"\n\n", "\n"}},
      {"a final line without LF gets one", {"a\nb"}, {"a\n", "b\n"}},
      {"empty input", {}, {}},
      {"a line over many reads", {"a", "b", "c", "d\ne"}, {"abcd\n", "e\n"}},
      {"every CR dropped", {"a\r\nb\rc\r"}, {"a\n", "bc\n"}},
      {"CRs on their own lines", {"\r\n\r\r\n\r"}, {"\n\n"}},
      {"CR at the end of one read, LF at the start of the next", {"a\r", "\nb\n"}, {"a\nb\n"}},
      {"the same after an earlier LF", {"x\na\r", "\nb\n"}, {"x\n", "a\nb\n"}},
      {"CR LF split over reads", {"a\r\n", "b\r", "\n"}, {"a\n", "b\n"}},
      {"reads of nothing but CRs", {"a", "\r", "\r\r", "b\n"}, {"ab\n"}},
      {"nothing but CRs", {"\r", "\r\r"}, {}},
      {"CRs after the last line", {"a\n", "\r\r"}, {"a\n"}},
      {"a CR LF file", {"a,b\r\nc\r\n", "\r\n"}, {"a,b\nc\n", "\n"}},
      {"an empty first line, then CR LF", {"\n\r\n"}, {"\n\n"}},
      {"CR LF across the end of a 64-byte window", {fill(63) + "\r\nx\n"}, {fill(63) + "\nx\n"}},
      {"a CR that ends a 64-byte window", {fill(63) + "\rx\n"}, {fill(63) + "x\n"}},
      {"a NUL that ends a 64-byte window",
       {fill(63) + std::string(1, '\0') + "x\n"},
       {fill(63) + std::string(1, '\0') + "x\n"}},
      {"Ctrl-Z mid-line", {"a\nb" + z + "c\n"}, {"a\nb\n"}},
      {"Ctrl-Z at a line start", {"a\n" + z + "b\n"}, {"a\n"}},
      {"Ctrl-Z first of all", {z + "a\n"}, {}},
      {"Ctrl-Z directly before an LF", {"a" + z + "\nb\n"}, {"a\n"}},
      {"Ctrl-Z first in a later read", {"a\nb", z + "c\n", "d\n"}, {"a\n", "b\n"}},
      {"Ctrl-Z in a read of its own", {"a\n", z, "b\n"}, {"a\n"}},
      {"Ctrl-Z after a CR", {"a\r" + z}, {"a\n"}},
      {"Ctrl-Z after a CR LF", {"a\r\n" + z + "b\r\n"}, {"a\n"}},
      {"NUL and high bytes pass",
       {std::string("a\0b\xff\x80,\n", 7)},
       {std::string("a\0b\xff\x80,\n", 7)}},
      {"a NUL directly before an LF", {std::string("a\0\nb\n", 5)}, {std::string("a\0\nb\n", 5)}},
      {"a NUL elsewhere", {std::string("a\0b\nc\n", 6)}, {std::string("a\0b\nc\n", 6)}},
      {"a NUL then CR LF", {std::string("a\0\r\n", 4)}, {std::string("a\0\n", 3)}},
      {"a lone NUL line",
       {std::string("\0\n\0", 3)},
       {std::string("\0\n", 2), std::string("\0\n", 2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ChunkedStream cs(c.chunks);
    const Delivered d = read_blocks(cs.get());
    EXPECT_EQ(bytes_of(d.blocks), c.want);
    EXPECT_EQ(d.error, 0);
    EXPECT_EQ(d.cut, "");
  }
}

struct Shape {
  std::size_t size;  // bytes, less any CR directly before an LF
  bool part;
  bool operator==(const Shape&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Shape& s) {
  return os << s.size << (s.part ? " (part)" : "");
}

TEST(NextBlock, LinesAtTheEdgesOfReadsAndBuffer) {
  // Reads from a file take all they ask for: 64 KiB, or the room left in the buffer.
  constexpr std::size_t R = kBlock;
  constexpr std::size_t B = kBuffer;
  const std::string nul(1, '\0');
  const std::string z(1, textio::kCtrlZ);
  const struct {
    const char* why;
    std::string in;
    std::vector<Shape> want;
  } cases[] = {
      {"a line that ends the first read", fill(R - 1) + "\nx\n", {{R, false}, {2, false}}},
      {"a line that ends just before it",
       fill(R - 2) + "\n" + fill(5) + "\n",
       {{R - 1, false}, {6, false}}},
      {"a line that ends just after it", fill(R) + "\nx\n", {{R + 3, false}}},
      {"CR LF across the first read's end", fill(R - 1) + "\r\nx\n", {{R + 2, false}}},
      {"a line as long as the buffer", fill(B - 1) + "\nx\n", {{B, false}, {2, false}}},
      {"a line one shorter", fill(B - 2) + "\nyz\n", {{B - 1, false}, {3, false}}},
      {"a line one longer: a part, then its LF", fill(B) + "\nx\n", {{B, true}, {3, false}}},
      {"a line longer than two buffers",
       fill(2 * B + 5) + "\n",
       {{B, true}, {B, true}, {6, false}}},
      {"CR LF at the buffer's end", fill(B - 2) + "\r\nx\n", {{B - 1, false}, {2, false}}},
      {"CR LF across the buffer's end", fill(B - 1) + "\r\n", {{B, false}}},
      {"a last line as long as the buffer, without LF", fill(B), {{B, true}, {1, false}}},
      {"a last line one shorter, without LF", fill(B - 1), {{B, false}}},
      {"a NUL in a part", fill(100) + nul + fill(B + 10) + "\n", {{B, true}, {112, false}}},
      {"Ctrl-Z ends a part", fill(B + 10) + z + "\n", {{B, true}, {11, false}}},
      {"Ctrl-Z in the read that fills the buffer",
       fill(B - 10) + z + fill(20) + "\n",
       {{B - 9, false}}},
      {"a CR last in a full buffer, another after it",
       fill(B - 1) + "\r\rx\n",
       {{B, true}, {1, false}}},
      {"CRs last in a full buffer, a CR in the LF's read",
       fill(B - 3) + "\r\r\r\rb\n",
       {{B - 1, false}}},
      {"CRs last in a full buffer, Ctrl-Z in the LF's read",
       fill(B - 3) + "\r\r\r" + z + "\nmore\n",
       {{B - 2, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FileStream fs(c.in);
    const Delivered d = read_blocks(fs.get());
    std::vector<Shape> got;
    std::string bytes;
    for (const Piece& p : d.blocks) {
      got.push_back({p.bytes.size(), p.part});
      bytes += p.bytes;
    }
    EXPECT_EQ(got, c.want);
    std::string want = without_crs(c.in.substr(0, c.in.find(textio::kCtrlZ)));
    if (want.back() != '\n') want += '\n';
    EXPECT_TRUE(bytes == want)
        << "the bytes differ from byte "
        << std::mismatch(bytes.begin(), bytes.end(), want.begin(), want.end()).first -
               bytes.begin();
  }
}

TEST(NextBlock, FailedReadKeepsTheCutLine) {
  const std::string z(1, textio::kCtrlZ);
  const struct {
    const char* why;
    std::vector<std::string> chunks;  // then a read fails
    std::vector<std::string> want;
    std::string cut;
    int error;
  } cases[] = {
      {"at once", {}, {}, "", EAGAIN},
      {"after whole lines", {"a\n", "b\n"}, {"a\n", "b\n"}, "", EAGAIN},
      {"mid-line", {"a\nb"}, {"a\n"}, "b", EAGAIN},
      {"mid-line, with CRs cut", {"a\r\nb\rc", "d\r"}, {"a\n"}, "bcd", EAGAIN},
      {"in a line of many reads", {"a", "b", "c"}, {}, "abc", EAGAIN},
      {"never seen after a Ctrl-Z", {"a\nb" + z}, {"a\nb\n"}, "", 0},
      {"never seen after a Ctrl-Z in a later read", {"a\nb", z}, {"a\n", "b\n"}, "", 0},
      {"never seen after a Ctrl-Z in a read of its own", {"a\n", z}, {"a\n"}, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ChunkedStream cs(c.chunks, true);
    const Delivered d = read_blocks(cs.get());
    EXPECT_EQ(bytes_of(d.blocks), c.want);
    EXPECT_EQ(d.cut, c.cut);
    EXPECT_EQ(d.error, c.error);
  }
  SCOPED_TRACE("a directory");
  auto s = used_stream(open("/", O_RDONLY | O_DIRECTORY));
  ASSERT_GE(s->fd, 0);
  const Delivered d = read_blocks(*s);
  EXPECT_TRUE(d.blocks.empty());
  EXPECT_EQ(d.cut, "");
  EXPECT_EQ(d.error, EISDIR);
  EXPECT_EQ(textio::read_char(*s), -1);
  close(s->fd);
}

TEST(NextBlock, LongCrLfInputInOddReads) {
  // Random lines with CR LF ends, a few with stray CRs and a few with LF alone, read in
  // chunks of odd sizes: the texts of the lines are the input without its CRs.
  std::mt19937 random(7);
  const std::string bytes = "abc,,,xyz019\xe9\xff ";
  std::string in;
  while (in.size() < 400000) {
    const std::size_t n = random() % 60;
    for (std::size_t i = 0; i < n; i++) {
      in += random() % 200 == 0 ? textio::kCr : bytes[random() % bytes.size()];
    }
    in += random() % 20 == 0 ? "\n" : "\r\n";
  }
  const std::size_t sizes[] = {1, 4095, 17, 4096, 333, 2, 1000, 64, 63, 65};
  std::vector<std::string> chunks;
  for (std::size_t at = 0, i = 0; at < in.size(); at += sizes[i++ % std::size(sizes)]) {
    chunks.push_back(in.substr(at, sizes[i % std::size(sizes)]));
  }
  ChunkedStream cs(chunks);
  const Delivered d = read_blocks(cs.get());
  const std::string want = without_crs(in);
  EXPECT_TRUE(d.text == want)
      << "the texts differ from byte "
      << std::mismatch(d.text.begin(), d.text.end(), want.begin(), want.end()).first -
             d.text.begin();
  EXPECT_GT(d.blocks.size(), 100u);
}

TEST(NextBlock, LongLinesWithCrsFromAFile) {
  // Lines short and long, around the sizes of a read and of the buffer, with CRs from none to
  // one byte in three, and CR LF or LF ends: the blocks hold the input without its CRs.
  std::mt19937 random(13);
  const std::size_t lengths[] = {0, 1, 50, kBlock - 1, kBlock + 1, kBuffer - 2, kBuffer, 300000};
  const unsigned cr_every[] = {0, 3, 1000};
  std::string in;
  for (int line = 0; line < 40; line++) {
    const std::size_t n = lengths[random() % std::size(lengths)] + random() % 3;
    const unsigned every = cr_every[random() % std::size(cr_every)];
    for (std::size_t i = 0; i < n; i++) {
      in += every != 0 && random() % every == 0 ? '\r' : i % 9 == 0 ? ',' : 'x';
    }
    in += random() % 2 == 0 ? "\n" : "\r\n";
  }
  FileStream fs(in);
  std::string got;
  for (const Piece& p : read_blocks(fs.get()).blocks) got += p.bytes;
  const std::string want = without_crs(in);
  EXPECT_TRUE(got == want)
      << "the bytes differ from byte "
      << std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
}

TEST(NextBlock, RareBytesArePlacedOnlyNearTheBlockThatHasThem) {
  // A lone CR in the first block, then lines with TABs. Where the chosen scan tells rare bytes
  // exactly, the index places them in that block only (once the CR is cut out, none is left)
  // and then takes the cheap way again; elsewhere a TAB keeps it placing them.
  std::string in = "a\rb\n";
  while (in.size() < 5 * kBuffer) in += "x\ty,z\n";
  FileStream fs(in);
  InStream& s = fs.get();
  std::vector<bool> placing;
  while (textio::next_block(s)) placing.push_back(s.rare_seen);
  ASSERT_GE(placing.size(), 5u);
  const std::string_view row = textio::KernelRows::kNames[textio::chosen_kernels.row];
  const bool exact = row.starts_with("avx2");
  for (std::size_t i = 0; i < placing.size(); i++)
    EXPECT_EQ(placing[i], !exact) << "block " << i << ", kernel " << row;
}

TEST(ReadChar, TakesOneByteAtATime) {
  // A character at a time by the text rules, each read taking one byte from the file, so
  // that the bytes after the last character taken are left for another reader.
  const std::string z(1, textio::kCtrlZ);
  const struct {
    const char* why;
    std::string data;
    std::vector<int> want;  // then -1
    off_t taken;            // bytes of the file taken by then
  } cases[] = {
      {"bytes of a last line, no LF added", "a\r\xff" + z + "b", {'a', 0xff}, 4},
      {"line ends", "a\n\nb\r\n", {'a', '\n', '\n', 'b', '\n'}, 6},
      {"a CR is dropped and the next byte taken", "\rx", {'x'}, 2},
      {"Ctrl-Z first", z + "b", {}, 1},
      {"nothing", "", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FileStream fs(c.data);
    std::vector<int> got;
    for (int ch; (ch = textio::read_char(fs.get())) != -1 && got.size() < 10;) got.push_back(ch);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(textio::read_char(fs.get()), -1);
    EXPECT_EQ(lseek(fs.get().fd, 0, SEEK_CUR), c.taken);
    EXPECT_TRUE(fs.get().eof);
    EXPECT_EQ(fs.get().error, 0);
  }
  FileStream first("abc");
  EXPECT_EQ(textio::read_char(first.get()), 'a');
  EXPECT_EQ(lseek(first.get().fd, 0, SEEK_CUR), 1);
}

TEST(OpenIn, RefusesDirectoriesAndMissingFiles) {
  std::string_view why;
  EXPECT_EQ(textio::open_in("/", {}, why), nullptr);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(textio::open_in("/no/such/file", {}, why), nullptr);
}

TEST(OpenIn, HoldsFortySevenStreams) {
  // Fifty streams, the three standard ones among them.
  static_assert(sys::kMaxOpenFiles == 47);
  std::string_view why;
  std::vector<InStream*> open;
  for (int i = 0; i < sys::kMaxOpenFiles; i++) {
    InStream* s = textio::open_in("/dev/null", {}, why);
    ASSERT_NE(s, nullptr) << i;
    open.push_back(s);
  }
  EXPECT_EQ(textio::open_in("/dev/null", {}, why), nullptr);
  textio::close_in(open.back());
  open.pop_back();
  InStream* again = textio::open_in("/dev/null", {}, why);
  ASSERT_NE(again, nullptr) << "a closed stream frees its place";
  EXPECT_FALSE(textio::next_block(*again));
  EXPECT_TRUE(again->eof);
  EXPECT_EQ(again->error, 0);
  open.push_back(again);
  for (InStream* s : open) textio::close_in(s);
}

TEST(Output, LineEndsLeaveAsCrLf) {
  const std::string long_run(textio::kOutRoom + 100, 'x');
  std::string many_lines, many_lines_out;
  for (int i = 0; i < 100000; i++) {
    many_lines += "ab\n";
    many_lines_out += "ab\r\n";
  }
  const struct {
    const char* why;
    std::string text;
    std::string want;
  } cases[] = {
      {"nothing", "", ""},
      {"no line end", "a,b", "a,b"},
      {"line ends", "a\n\nb\n", "a\r\n\r\nb\r\n"},
      {"a CR passes as it is", "a\r\n\r", "a\r\r\n\r"},
      {"a run longer than the buffer", long_run + "\n" + long_run, long_run + "\r\n" + long_run},
      {"more lines than the buffer holds", many_lines, many_lines_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // Standard output goes to a file in memory for the while.
    fflush(stdout);
    const int saved = dup(1);
    const int fd = memfd_create("output", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    dup2(fd, 1);
    textio::reset_out();
    textio::put_string(c.text);
    textio::flush_out();
    dup2(saved, 1);
    close(saved);
    textio::reset_out();
    std::string got(lseek(fd, 0, SEEK_END), '\0');
    EXPECT_EQ(pread(fd, got.data(), got.size(), 0), static_cast<ssize_t>(got.size()));
    close(fd);
    EXPECT_TRUE(got == c.want) << got.size() << " bytes, " << c.want.size() << " wanted";
  }
}

// The kernels. Scan.* run a second time with the narrow scan in CTest's .narrow tests.

// A scan's two forms on a window: marks<true> with whether its summary saw a Ctrl-Z, and the
// cheaper marks<false> with whether its summary saw a low byte that may be rare; each there
// or in a window scanned before it into the same summary.
struct ScanResult {
  textio::Marks exact;
  bool ctrl_z;
  textio::Marks cheap;
  bool low;
  bool exact_low;   // the scan's low is exactly whether a rare byte came
  bool noted_any;   // the cheap form's summary with quotes noted: a quote or a low byte came
  bool apart_quote;  // with quotes noted apart: a quote came
  bool apart_low;    // and a low byte came
  textio::Marks marked;  // with quotes marked
  textio::Marks watched;  // marks<true> watching quotes with the rare test where it can
  bool watched_ctrl_z;    // and its summary: a Ctrl-Z came (or a quote, where it merges)
  bool watched_quote;     // a quote came (or a Ctrl-Z, where it merges)
  bool merges;            // the scan's rare test takes the quote too
};

template <class Scan>
ScanResult scan_window(const char* p, const char* before) {
  typename Scan::Summary seen;
  Scan::clear(seen);
  ScanResult r;
  if (before != nullptr) Scan::template marks<true>(before, seen);
  r.exact = Scan::template marks<true>(p, seen);
  r.ctrl_z = Scan::ctrl_z_seen(seen);
  Scan::clear(seen);
  if (before != nullptr) Scan::template marks<false>(before, seen);
  r.cheap = Scan::template marks<false>(p, seen);
  r.low = Scan::maybe_rare(seen);
  r.exact_low = Scan::kExactLow;
  Scan::clear(seen);
  if (before != nullptr) Scan::template marks<false, textio::Quotes::watch, true>(before, seen);
  Scan::template marks<false, textio::Quotes::watch, true>(p, seen);
  r.noted_any = Scan::quote_seen(seen) || Scan::maybe_rare(seen);
  Scan::clear(seen);
  if (before != nullptr) Scan::template marks<false, textio::Quotes::watch>(before, seen);
  Scan::template marks<false, textio::Quotes::watch>(p, seen);
  r.apart_quote = Scan::quote_seen(seen);
  r.apart_low = Scan::maybe_rare(seen);
  Scan::clear(seen);
  r.marked = Scan::template marks<false, textio::Quotes::mark>(p, seen);
  Scan::clear(seen);
  if (before != nullptr) Scan::template marks<true, textio::Quotes::watch, true>(before, seen);
  r.watched = Scan::template marks<true, textio::Quotes::watch, true>(p, seen);
  r.watched_ctrl_z = Scan::ctrl_z_seen(seen);
  r.watched_quote = Scan::quote_seen(seen);
  r.merges = Scan::kQuoteInRare;
  return r;
}

textio::Marks plain_marks(const char* p) {
  textio::Marks m{0, 0, 0};
  for (int i = 0; i < 64; i++) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (p[i] == ',') m.comma |= bit;
    if (p[i] == '\n') m.lf |= bit;
    if (p[i] == '\0' || p[i] == textio::kCr || p[i] == textio::kCtrlZ) m.rare |= bit;
    if (p[i] == '"') m.quote |= bit;
  }
  return m;
}

// The quote state after each byte of `in`, from the data's start, and with each whether the
// byte is inside a quoted run and whether it is an LF that ends a record: the rule a byte at a
// time.
struct QuoteBytes {
  std::vector<textio::QuoteState> after;
  std::vector<bool> inside;
  std::vector<bool> ends;
};

QuoteBytes quote_bytes(std::string_view in) {
  QuoteBytes r;
  textio::QuoteState state;
  for (const char c : in) {
    r.ends.push_back(state.take(c, ','));
    r.after.push_back(state);
    r.inside.push_back(state.in_run());
  }
  return r;
}

// The rule a window at a time over a scan's marks, or over plain_marks, as the block index
// takes it (a quiet window left alone): the bytes of `in` inside quoted runs, and the state
// after each whole window.
struct QuoteWindowsResult {
  std::vector<bool> inside;
  std::vector<textio::QuoteState> after;
};

template <class Scan>
QuoteWindowsResult quote_windows(std::string_view in, bool plain) {
  std::string padded(in);
  padded.resize((in.size() + 63) / 64 * 64 + 64, '"');
  QuoteWindowsResult r;
  textio::QuoteWindows<Scan> runs;
  for (std::size_t at = 0; at < in.size(); at += 64) {
    typename Scan::Summary seen;
    Scan::clear(seen);
    textio::Marks m =
        plain ? plain_marks(padded.data() + at)
              : Scan::template marks<false, textio::Quotes::mark>(padded.data() + at, seen);
    if (in.size() - at < 64) {
      const std::uint64_t mine = (std::uint64_t{1} << (in.size() - at)) - 1;
      m = {m.comma & mine, m.lf & mine, 0, m.quote & mine};
    }
    const std::uint64_t inside = runs.quiet(m) ? 0 : runs.inside(m, at > 0 ? padded[at - 1] : '\n');
    for (std::size_t i = at; i < std::min(in.size(), at + 64); i++)
      r.inside.push_back((inside >> (i - at) & 1) != 0);
    if (in.size() - at >= 64) r.after.push_back(runs.state());
  }
  return r;
}

struct ScanUnderTest {
  std::string_view name;
  ScanResult (*scan)(const char*, const char*);
  QuoteWindowsResult (*quote_windows)(std::string_view, bool plain);
};

// Every scan of the kernel table that this machine runs, once, named by the last row that runs
// it (avx2, not avx2-pdep, whose select is its own).
std::vector<ScanUnderTest> scans() {
  std::vector<ScanUnderTest> all;
  textio::KernelRows::each([&all]<class Row>() {
    if (!Row::usable(textio::cpu())) return;
    const ScanUnderTest row{Row::kName, &scan_window<typename Row::Scan>,
                            &quote_windows<typename Row::Scan>};
    auto same = std::find_if(all.begin(), all.end(),
                             [&row](const ScanUnderTest& s) { return s.scan == row.scan; });
    if (same == all.end()) {
      all.push_back(row);
    } else {
      *same = row;
    }
  });
  return all;
}

// Whether the window holds a byte up to Ctrl-Z other than an LF: one that may be rare.
bool plain_low(const char* p) {
  return std::any_of(p, p + 64, [](char c) {
    return static_cast<unsigned char>(c) <= textio::kCtrlZ && c != '\n';
  });
}

void expect_marks(const ScanUnderTest& scan, const char* window, const char* before = nullptr) {
  const ScanResult got = scan.scan(window, before);
  const textio::Marks want = plain_marks(window);
  EXPECT_EQ(got.exact.comma, want.comma) << scan.name;
  EXPECT_EQ(got.exact.lf, want.lf) << scan.name;
  EXPECT_EQ(got.exact.rare, want.rare) << scan.name;
  auto ctrl_z = [](const char* w) { return std::find(w, w + 64, textio::kCtrlZ) != w + 64; };
  EXPECT_EQ(got.ctrl_z, ctrl_z(window) || (before != nullptr && ctrl_z(before))) << scan.name;
  EXPECT_EQ(got.cheap.comma, want.comma) << scan.name << ", cheaply";
  EXPECT_EQ(got.cheap.lf, want.lf) << scan.name << ", cheaply";
  auto rare = [](const char* w) { return plain_marks(w).rare != 0; };
  auto low = got.exact_low ? rare : plain_low;
  EXPECT_EQ(got.low, low(window) || (before != nullptr && low(before))) << scan.name;
  auto quote = [](const char* w) { return std::find(w, w + 64, '"') != w + 64; };
  auto in_either = [&](auto has) { return has(window) || (before != nullptr && has(before)); };
  const bool noted = in_either(quote) || in_either(low);
  EXPECT_EQ(got.noted_any, noted) << scan.name;
  EXPECT_EQ(got.apart_quote, in_either(quote)) << scan.name;
  EXPECT_EQ(got.apart_low, in_either(low)) << scan.name;
  EXPECT_EQ(got.marked.quote, plain_marks(window).quote) << scan.name;
  EXPECT_EQ(got.marked.comma, want.comma) << scan.name << ", quotes marked";
  EXPECT_EQ(got.watched.rare, want.rare) << scan.name << ", quotes watched";
  const bool z = in_either(ctrl_z);
  const bool q = in_either(quote);
  EXPECT_EQ(got.watched_ctrl_z, got.merges ? z || q : z) << scan.name;
  EXPECT_EQ(got.watched_quote, got.merges ? z || q : q) << scan.name;
}

// The marked bytes and their near misses: one bit away, or the same low four bits (which a
// table lookup by them must tell apart).
const unsigned char kSpecial[] = {',',  '\n', '\0', '\r', 0x1a, 0x1d, 0x8d, 0xac, 0x8a, 0x80,
                                  0x9a, 0x10, 0x2a, 0x0c, 0x0e, 0x19, 0x1b, 0x2d, 0x3c, 0x0b,
                                  0x01, 0x7f, 0xff, 0x2e, 0x08, 0x1e, 0x3a, '"',  0x02, 0x12,
                                  0xa2, 0x32, 0x23, '\t'};

TEST(Scan, MarksOfOneByteAtEveryOffset) {
  // Backgrounds of each kind of byte, and of the first byte above the low ones.
  const char backgrounds[] = {'a', '\xff', ',', '\n', '\0', '\x1b'};
  for (const ScanUnderTest& scan : scans()) {
    for (const char background : backgrounds) {
      for (const unsigned char special : kSpecial) {
        for (int at = 0; at < 64; at++) {
          SCOPED_TRACE(testing::Message() << "byte " << int{special} << " at " << at << " among "
                                          << int{static_cast<unsigned char>(background)});
          std::vector<char> window(64, background);
          window[at] = static_cast<char>(special);
          expect_marks(scan, window.data());
        }
      }
    }
  }
}

TEST(Scan, MarksOfRandomWindows) {
  std::mt19937 random(1);
  std::vector<char> buf(128);
  for (int round = 0; round < 3000; round++) {
    // Windows at every alignment, of special bytes or of any.
    char* const window = buf.data() + round % 64;
    for (int i = 0; i < 64; i++) {
      const auto r = static_cast<unsigned>(random());
      window[i] = static_cast<char>(r % 3 != 0 ? kSpecial[(r >> 8) % std::size(kSpecial)] : r >> 8);
      // A third of the windows hold no low byte: their high-bit twins stand in.
      if (round % 3 == 1 && static_cast<unsigned char>(window[i]) <= textio::kCtrlZ &&
          window[i] != '\n')
        window[i] = static_cast<char>(window[i] | 0x80);
    }
    SCOPED_TRACE(testing::Message() << "round " << round);
    // The low bytes of the window before count too: half the time it has one.
    std::string before(64, round % 4 == 0 ? '\x01' : 'a');
    for (const ScanUnderTest& scan : scans()) expect_marks(scan, window, before.data());
  }
}

TEST(Scan, IndexOfBlocksOfEveryLength) {
  // One read brings the block; block_problem checks the index against its bytes.
  std::mt19937 random(3);
  const std::string bytes("aab,,,\n\r\0\xff", 10);
  for (std::size_t n = 0; n <= 200; n++) {
    SCOPED_TRACE(testing::Message() << n << " bytes");
    std::string in;
    for (std::size_t i = 0; i < n; i++) in += bytes[random() % bytes.size()];
    ChunkedStream cs({in});
    std::string got;
    for (const Piece& p : read_blocks(cs.get()).blocks) got += p.bytes;
    std::string want = without_crs(in);
    if (!want.empty() && want.back() != '\n') want += '\n';
    EXPECT_EQ(got, want);

    // mark_commas makes the same bitmap of any bytes.
    std::vector<char> padded(n + textio::kPad, '\n');
    std::copy(in.begin(), in.end(), padded.begin());
    std::vector<std::uint64_t> bits(n / 64 + 2, ~std::uint64_t{0});
    textio::mark_commas(padded.data(), n, bits.data(), false, ',');
    for (std::size_t w = 0; w <= (n + 63) / 64; w++) {
      std::uint64_t want_word = 0;
      for (std::size_t i = 64 * w; i < std::min(n, 64 * w + 64); i++) {
        if (in[i] == ',') want_word |= std::uint64_t{1} << (i % 64);
      }
      EXPECT_EQ(bits[w], want_word) << "word " << w;
    }
    // add_stretch adds what any bytes do to the quote state (its b's made quotes, each a turn)
    // and their LFs to a stretch before them (of one quote, and two LFs); the pad, a quote and
    // LFs, is left out.
    std::replace(padded.begin(), padded.begin() + n, 'b', '"');
    padded[n] = '"';
    textio::QuoteStretch quotes;
    std::uint64_t lfs = 2;
    const std::string one_quote = '"' + std::string(textio::kPad, '\n');
    textio::add_stretch(one_quote.data(), 1, quotes, lfs);
    textio::add_stretch(padded.data(), n, quotes, lfs);
    EXPECT_EQ(quotes.after({}).in_run(), (1 + std::count(in.begin(), in.end(), 'b')) % 2 != 0);
    EXPECT_EQ(lfs, 2 + std::count(in.begin(), in.end(), '\n'));
  }
  // Lines that fill the buffer, or nearly, or overflow it into a part.
  const std::string line_bytes("ab,,\0\xff", 6);
  for (const std::size_t n : {kBuffer - 65, kBuffer - 64, kBuffer - 63, kBuffer - 1, kBuffer,
                              kBuffer + 1, kBuffer + 63, kBuffer + 64}) {
    SCOPED_TRACE(testing::Message() << "a line of " << n << " bytes with its LF");
    std::string in;
    for (std::size_t i = 0; i + 1 < n; i++) in += line_bytes[random() % line_bytes.size()];
    in += '\n';
    FileStream fs(in);
    std::string got;
    for (const Piece& p : read_blocks(fs.get()).blocks) got += p.bytes;
    EXPECT_TRUE(got == in);
  }
}

// What `in` does to the quote state, by the threads' first pass, from a copy with a quote after
// it, which the pass must leave out.
textio::QuoteStretch stretch_of(std::string_view in) {
  std::string padded(in);
  padded.append(textio::kPad, '"');
  textio::QuoteStretch q;
  std::uint64_t lfs = 0;
  textio::add_stretch(padded.data(), in.size(), q, lfs);
  return q;
}

// The quote rule, a row a case: its bytes, and a '^' under each byte inside a quoted run (rows
// without a picture, of random bytes, only check that the forms agree). Each row is read after
// 0 to 64 LFs, so that its runs cross the windows' edges, in each form: the byte step, the
// window step over each scan's marks and over plain_marks, and the threads' summaries of the
// row cut at each byte, composed.
TEST(Scan, QuoteRuleInEveryForm) {
  struct Case {
    std::string in;
    std::string inside;
  };
  std::vector<Case> cases = {
      {"a,b\n", "    "},
      {"\"a,b\",c\n", "^^^^    "},
      {"\"a\nb\"\n", "^^^^  "},
      {"x,\"1\n2\",y\n", "  ^^^^    "},
      {"\"a\"\"b\"\n", "^^ ^^  "},    // a doubled quote closes a run and opens one
      {",\"\"\"\",\n", " ^ ^   "},    // a value of one quote
      {"\"\",x\n", "^    "},          // an empty quoted field
      {"ab\"c,d\"e\n", "  ^^^^   "},  // a quote inside a field opens a run
      {"\"ab\"cd,e\n", "^^^      "},  // and the field goes on after the run
      {"\"a,\nb", "^^^^^"},           // a run that the data's end leaves open
      {"\"", "^"},
      {"\"" + std::string(60, 'a') + ",\n" + std::string(40, 'b') + "\",z\n",
       std::string(103, '^') + "    "},
  };
  std::mt19937 random(7);
  for (int i = 0; i < 30; i++) {
    std::string in;
    for (std::size_t n = random() % 200; n > 0; n--) in += "\"\"\",\na"[random() % 6];
    cases.push_back({in, ""});
  }
  const std::vector<ScanUnderTest> all_scans = scans();
  for (const Case& c : cases) {
    for (std::size_t lfs = 0; lfs <= 64; lfs++) {
      SCOPED_TRACE(testing::Message()
                   << testing::PrintToString(c.in) << " after " << lfs << " LFs");
      const std::string in = std::string(lfs, '\n') + c.in;
      const QuoteBytes bytes = quote_bytes(in);
      if (!c.inside.empty()) {
        std::vector<bool> want(lfs, false);
        for (const char x : c.inside) want.push_back(x == '^');
        ASSERT_EQ(bytes.inside, want) << "a byte at a time";
      }
      for (std::size_t i = 0; i < in.size(); i++)
        EXPECT_EQ(bytes.ends[i], in[i] == '\n' && !bytes.inside[i]) << "byte " << i;
      for (const ScanUnderTest& scan : all_scans) {
        for (const bool plain : {false, true}) {
          const QuoteWindowsResult w = scan.quote_windows(in, plain);
          EXPECT_EQ(w.inside, bytes.inside) << scan.name << (plain ? ", plain marks" : "");
          for (std::size_t k = 0; k < w.after.size(); k++)
            EXPECT_TRUE(w.after[k] == bytes.after[64 * k + 63]) << scan.name << ", window " << k;
        }
      }
      // The stretches at a few offsets: the cuts take every place in a window already.
      if (lfs > 1 && lfs < 63) continue;
      const textio::QuoteState at_end = in.empty() ? textio::QuoteState{} : bytes.after.back();
      // Where the row ends inside a run, the byte that opened it, from which it stayed inside.
      std::size_t opener = in.size();
      if (at_end.in_run()) {
        for (opener = in.size() - 1; opener > 0 && bytes.inside[opener - 1];) opener--;
      }
      for (std::size_t cut = 0; cut <= in.size(); cut++) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        if (at_end.in_run()) {
          const char* got = textio::QuoteState::run_opener(in.data() + cut, in.data() + in.size());
          EXPECT_EQ(got == nullptr ? in.size() : got - in.data(),
                    cut <= opener ? opener : in.size())
              << "the opener of the run open at the end";
        }
        const textio::QuoteState at_cut = cut > 0 ? bytes.after[cut - 1] : textio::QuoteState{};
        textio::QuoteStretch first = stretch_of(std::string_view(in).substr(0, cut));
        const textio::QuoteStretch rest = stretch_of(std::string_view(in).substr(cut));
        EXPECT_TRUE(first.after({}) == at_cut);
        EXPECT_TRUE(rest.after(at_cut) == at_end);
        first.then(rest);
        EXPECT_TRUE(first.after({}) == at_end);
      }
    }
  }
}

TEST(Scan, ViewAtEveryOffset) {
  std::mt19937_64 random(5);
  std::vector<std::vector<std::uint64_t>> bitmaps = {
      {0, 0, 0, 0}, {~0ull, ~0ull, ~0ull, ~0ull}, {1, 1ull << 63, 0x8000000000000001, 1ull << 7}};
  for (int i = 0; i < 20; i++)
    bitmaps.push_back({random(), random() & random(), random(), random()});
  for (std::vector<std::uint64_t> bits : bitmaps) {
    bits.push_back(0);  // the zero word after the last, as a block's bitmap has
    for (std::size_t p = 0; p < 64 * 4; p++) {
      SCOPED_TRACE(testing::Message()
                   << "bitmap " << bits[0] << ", " << bits[1] << ", ..., offset " << p);
      std::uint64_t exact = 0;
      for (std::size_t i = 0; i < 64 && p + i < 64 * bits.size(); i++) {
        exact |= (bits[(p + i) / 64] >> ((p + i) % 64) & 1) << i;
      }
      const std::uint64_t v = textio::view_at(bits.data(), p);
      constexpr std::uint64_t kLow = (std::uint64_t{1} << textio::kViewBits) - 1;
      EXPECT_EQ(v & kLow, exact & kLow);
      EXPECT_EQ(v & ~exact, 0u) << "a set bit that the bitmap does not have";
    }
  }
}

struct SelectUnderTest {
  const char* name;
  void (*nth_two)(std::uint64_t, unsigned, unsigned&, unsigned&);
};

// Every select this process may run.
std::vector<SelectUnderTest> selects() {
  std::vector<SelectUnderTest> all;
  all.push_back({"walk", &textio::WalkSelect::nth_two});
#if defined(TEXTIO_X86)
  if (textio::cpu().bmi2 && textio::cpu().popcnt)
    all.push_back({"pdep", &textio::PdepSelect::nth_two});
#endif
  return all;
}

TEST(Scan, NthTwoOfEverySelect) {
  std::mt19937_64 random(9);
  std::vector<std::uint64_t> masks = {0,
                                      ~0ull,
                                      1ull << 63,
                                      0x8000000000000001,
                                      0x5555555555555555,
                                      0xaaaaaaaaaaaaaaaa,
                                      0xffffffff00000000};
  for (int i = 0; i < 64; i++) masks.push_back(std::uint64_t{1} << i);
  for (int i = 0; i < 40; i++) {
    const std::uint64_t r = random();
    masks.push_back(i % 4 == 0   ? r
                    : i % 4 == 1 ? r & random()
                    : i % 4 == 2 ? r | random()
                                 : r & random() & random());
  }
  for (const SelectUnderTest& select : selects()) {
    for (const std::uint64_t v : masks) {
      for (unsigned k = 0; k < 64; k++) {
        SCOPED_TRACE(testing::Message()
                     << select.name << ", mask " << std::hex << v << std::dec << ", k " << k);
        unsigned want_first = 64, want_second = 64, seen = 0;
        for (unsigned i = 0; i < 64; i++) {
          if ((v >> i & 1) == 0) continue;
          if (seen == k) want_first = i;
          if (seen == k + 1) want_second = i;
          seen++;
        }
        unsigned first = 99, second = 99;
        select.nth_two(v, k, first, second);
        EXPECT_EQ(first, want_first);
        EXPECT_EQ(second, want_second);
      }
    }
  }
}

template <class Select>
void expect_pass_commas(const char* name, const std::string& text) {
  const std::size_t n = text.size();
  std::vector<std::uint64_t> bits(n / 64 + 2, 0);
  std::vector<std::size_t> commas;
  for (std::size_t i = 0; i < n; i++) {
    if (text[i] == ',') {
      bits[i / 64] |= std::uint64_t{1} << (i % 64);
      commas.push_back(i);
    }
  }
  const char* const buf = text.data();
  const textio::Block b{buf, buf + n, nullptr, nullptr, bits.data(), TextEnd::at_lf, nullptr};
  for (std::size_t p = 0; p <= n; p++) {
    for (const std::size_t length : {0, 1, 56, 57, 58, 113, 114, 115, 200, 1000}) {
      const std::size_t t = std::min(n, p + length);
      const auto first = std::lower_bound(commas.begin(), commas.end(), p);
      const auto present =
          static_cast<std::uint32_t>(std::lower_bound(first, commas.end(), t) - first);
      for (std::uint32_t k0 = 0; k0 <= present + 2; k0++) {
        std::uint32_t k = k0;
        const char* const got = b.pass_commas<Select>(buf + p, buf + t, k);
        const std::size_t want = k0 == 0 ? p : k0 <= present ? first[k0 - 1] + 1 : t;
        if (got != buf + want || k != (k0 <= present ? 0 : k0 - present)) {
          ADD_FAILURE() << name << ", from " << p << " to " << t << ", k " << k0 << ": stops at "
                        << got - buf << " with k " << k << ", not at " << want;
          return;
        }
      }
    }
  }
}

TEST(Scan, PassCommasAcrossViews) {
  std::mt19937 random(11);
  std::vector<std::string> texts = {std::string(300, ','), std::string(300, 'a'), ""};
  std::string edges(300, 'a');
  for (std::size_t i = 56; i < edges.size(); i += 57)
    edges[i] = edges[i + 1 < 300 ? i + 1 : i] = ',';
  texts.push_back(edges);
  for (const unsigned every : {2u, 10u, 60u, 130u}) {
    std::string t;
    for (int i = 0; i < 300; i++) t += random() % every == 0 ? ',' : 'x';
    texts.push_back(t);
  }
  for (const std::string& text : texts) {
    expect_pass_commas<textio::WalkSelect>("walk", text);
#if defined(TEXTIO_X86)
    if (textio::cpu().bmi2 && textio::cpu().popcnt)
      expect_pass_commas<textio::PdepSelect>("pdep", text);
#endif
  }
}

// wild_copy<kFirst> of every length up to 80: the run lands, and nothing before it or more
// than kFirst - 1 bytes past it (kFirst when n is 0) changes; nor is more read, which ASan sees.
template <std::size_t kFirst>
void expect_wild_copy_bounds() {
  constexpr std::size_t kGuard = 64;
  for (std::size_t n = 0; n <= 80; n++) {
    SCOPED_TRACE(testing::Message() << "wild_copy<" << kFirst << "> of " << n << " bytes");
    const std::size_t over = n == 0 ? kFirst : kFirst - 1;
    std::vector<char> src(n + over);
    for (std::size_t i = 0; i < src.size(); i++) src[i] = static_cast<char>('A' + i % 50);
    std::vector<char> dst(kGuard + n + over + kGuard, '#');
    char* const to = dst.data() + kGuard;
    EXPECT_EQ(textio::wild_copy<kFirst>(to, src.data(), n), to + n);
    EXPECT_TRUE(std::equal(src.begin(), src.begin() + n, to));
    EXPECT_TRUE(std::all_of(dst.data(), to, [](char c) { return c == '#'; })) << "written before";
    EXPECT_TRUE(std::all_of(to + n + over, dst.data() + dst.size(), [](char c) {
      return c == '#';
    })) << "written beyond";
  }
}

TEST(Scan, WildCopyStaysInItsBounds) {
  expect_wild_copy_bounds<32>();
  expect_wild_copy_bounds<64>();
  static_assert(textio::kCopySlack >= 64, "the room that stores leave for wild_copy<64>");
}

// The first row that the processor's features allow and prefer is taken, or the row that
// CSVFILTERS_KERNEL names where it is usable: from made-up processors, so that every row and
// every missing feature is tried on any machine.
TEST(Kernels, ChoiceByFeaturesAndName) {
  using textio::Cpu;
  const Cpu none{};
#if defined(TEXTIO_X86)
  const Cpu sse2{.sse2 = true};
  const Cpu all{.sse2 = true,
                .popcnt = true,
                .pclmul = true,
                .avx2 = true,
                .bmi1 = true,
                .bmi2 = true,
                .pdep_fast = true};
  Cpu slow_pdep = all;
  slow_pdep.pdep_fast = false;
  Cpu no_popcnt = all;
  no_popcnt.popcnt = false;
  Cpu no_pclmul = all;
  no_pclmul.pclmul = false;
  Cpu no_bmi1 = all;
  no_bmi1.bmi1 = false;
  Cpu no_bmi2 = all;
  no_bmi2.bmi2 = no_bmi2.pdep_fast = false;
  Cpu no_avx2 = all;  // the processor has it, but the system does not save its registers
  no_avx2.avx2 = false;
#endif
  struct Row {
    const char* why;
    Cpu cpu;
    const char* name;  // CSVFILTERS_KERNEL
    std::string_view want;
    bool forced;
    bool refused;
    bool unknown;
  };
  // What every processor of the build's machine runs.
#if defined(TEXTIO_NEON)
  const char* const base = "neon";
#else
  const char* const base = "word";
#endif
#if defined(TEXTIO_X86)
  // A 32-bit program prefers the walk select to a pdep in two halves.
  const char* const best = sizeof(void*) == 8 ? "avx2-pdep" : "avx2";
#endif
  const Row rows[] = {
    {"nothing but the base", none, nullptr, base, false, false, false},
    {"empty is unset", none, "", base, false, false, false},
    {"word forced", none, "word", "word", true, false, false},
    {"a name that no row has", none, "avx9", base, false, true, true},
    {"case matters", none, "WORD", base, false, true, true},
#if defined(TEXTIO_X86)
    {"SSE2", sse2, nullptr, "sse2", false, false, false},
    {"AVX2 not allowed", sse2, "avx2", "sse2", false, true, false},
    {"every feature", all, nullptr, best, false, false, false},
    {"slow pdep: avx2", slow_pdep, nullptr, "avx2", false, false, false},
    {"slow pdep forced", slow_pdep, "avx2-pdep", "avx2-pdep", true, false, false},
    {"no popcnt: no AVX2 row", no_popcnt, nullptr, "sse2", false, false, false},
    {"no popcnt, avx2 forced", no_popcnt, "avx2", "sse2", false, true, false},
    {"no carry-less multiply: no AVX2 row", no_pclmul, nullptr, "sse2", false, false, false},
    {"no BMI1: no pdep", no_bmi1, nullptr, "avx2", false, false, false},
    {"no BMI2: no pdep", no_bmi2, nullptr, "avx2", false, false, false},
    {"no BMI2, pdep forced", no_bmi2, "avx2-pdep", "avx2", false, true, false},
    {"AVX2 registers not saved", no_avx2, nullptr, "sse2", false, false, false},
    {"sse2 forced", all, "sse2", "sse2", true, false, false},
    {"word forced on the best", all, "word", "word", true, false, false},
#endif
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    const textio::KernelChoice k = textio::choose_kernels(r.name, r.cpu);
    EXPECT_EQ(textio::KernelRows::kNames[k.row], r.want);
    EXPECT_EQ(k.forced, r.forced);
    EXPECT_EQ(!k.refused.empty(), r.refused);
    EXPECT_EQ(k.unknown, r.unknown);
  }
}

// The build runs the end-to-end tests once for each kernel that tests/kernel_names.cpp, built
// apart from the library by the configure, lists: those must be the rows of the library's table.
TEST(Kernels, TheBuildListsEveryRow) {
  std::string names;
  for (std::string_view name : textio::KernelRows::kNames) {
    if (!names.empty()) names += ' ';
    names += name;
  }
  EXPECT_EQ(names, CSV_KERNELS);
}

#if defined(TEXTIO_X86) && (defined(__GNUC__) || defined(__clang__))
// The features read by CPUID and XGETBV are those the compiler's own test finds.
TEST(Kernels, FeaturesAsTheCompilerSeesThem) {
  const textio::Cpu& c = textio::cpu();
  EXPECT_EQ(c.sse2, __builtin_cpu_supports("sse2") != 0);
  EXPECT_EQ(c.popcnt, __builtin_cpu_supports("popcnt") != 0);
  EXPECT_EQ(c.pclmul, __builtin_cpu_supports("pclmul") != 0);
  EXPECT_EQ(c.avx2, __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(c.bmi1, __builtin_cpu_supports("bmi") != 0);
  EXPECT_EQ(c.bmi2, __builtin_cpu_supports("bmi2") != 0);
}
#endif

TEST(ParseColumn, FollowsTheColumnNumberRule) {
  const struct {
    const char* text;
    std::int32_t want;
  } cases[] = {
      {"0", 0},
      {"2", 2},
      {"17", 17},
      {"007", 7},
      {"+2", 2},
      {"-3", -3},
      {" \t\n\v\f\r+2", 2},
      {"1x", 1},
      {"12 3", 12},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {"+-1", 0},
      {"--1", 0},
      {" - 1", 0},
      {"\xa0"
       "5",
       0},
      {"2147483647", 2147483647},
      {"2147483648", -2147483647 - 1},
      {"-2147483648", -2147483647 - 1},
      {"4294967295", -1},
      {"4294967296", 0},
      {"4294967297", 1},
      {"-4294967295", 1},
      {"99999999999", 1215752191},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(csv::parse_column(c.text), c.want);
  }
}

}  // namespace
