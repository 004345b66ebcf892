// Unit tests of the stream layer: the blocks of lines that next_block delivers under the text
// input rules, the index it builds of them, the character read, the streams opened by name,
// and output.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "lines.h"
#include "quote.h"
#include "streams.h"
#include "sys.h"

namespace {

using namespace test_streams;

TEST(NextBlock, FollowsTheTextRules) {
  const std::string z(1, textio::kCtrlZ);
  const struct {
    const char* why;
    std::vector<std::string> reads;  // one a read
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
    ReadsStream cs(c.reads);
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
  constexpr std::size_t R = kRead;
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
    std::vector<std::string> reads;  // then a read fails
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
    ReadsStream cs(c.reads, true);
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
  // reads of odd sizes: the texts of the lines are the input without its CRs.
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
  std::vector<std::string> reads;
  for (std::size_t at = 0, i = 0; at < in.size(); at += sizes[i++ % std::size(sizes)]) {
    reads.push_back(in.substr(at, sizes[i % std::size(sizes)]));
  }
  ReadsStream cs(reads);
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
  const std::size_t lengths[] = {0, 1, 50, kRead - 1, kRead + 1, kBuffer - 2, kBuffer, 300000};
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

TEST(Scan, IndexOfBlocksOfEveryLength) {
  // One read brings the block; block_problem checks the index against its bytes.
  std::mt19937 random(3);
  const std::string bytes("aab,,,\n\r\0\xff", 10);
  for (std::size_t n = 0; n <= 200; n++) {
    SCOPED_TRACE(testing::Message() << n << " bytes");
    std::string in;
    for (std::size_t i = 0; i < n; i++) in += bytes[random() % bytes.size()];
    ReadsStream cs({in});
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

}  // namespace
