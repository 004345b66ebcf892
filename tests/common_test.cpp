// Unit tests of the text stream layer: the line read, the text input rules across reads of
// chosen sizes, and the column-number rule.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "column.h"
#include "textio.h"

namespace {

using textio::InStream;

// A stream whose reads return exactly the given chunks, one per read: a packet-mode pipe
// fed by a thread.
class ChunkedStream {
 public:
  explicit ChunkedStream(std::vector<std::string> chunks) : s_(std::make_unique<InStream>()) {
    int fds[2];
    // The reader may stop early (a Ctrl-Z); the writer then sees EPIPE, not the signal.
    signal(SIGPIPE, SIG_IGN);
    if (pipe2(fds, O_DIRECT) != 0) throw std::runtime_error("pipe2");
    s_->fd = fds[0];
    writer_ = std::thread([fd = fds[1], chunks = std::move(chunks)] {
      for (const auto& c : chunks) {
        if (write(fd, c.data(), c.size()) != static_cast<ssize_t>(c.size())) break;
      }
      close(fd);
    });
  }
  ~ChunkedStream() {
    close(s_->fd);
    writer_.join();
  }
  InStream& get() { return *s_; }

 private:
  std::unique_ptr<InStream> s_;
  std::thread writer_;
};

struct Read {
  std::string piece;
  bool eof;  // the end-of-file indicator after this read
};

struct LineCase {
  const char* why;
  std::vector<std::string> chunks;
  std::size_t n;
  std::vector<Read> want;  // then one read that takes nothing and sets the indicator
};

TEST(ReadLine, FollowsTheLineRules) {
  const std::string z(1, '\x1a');
  const LineCase cases[] = {
      {"lines with LF", {"a\nb\n"}, 10, {{"a\n", false}, {"b\n", false}}},
      {"final line without LF sets eof at once", {"a\nb"}, 10, {{"a\n", false}, {"b", true}}},
      {"empty input", {""}, 10, {}},
      {"empty lines", {"\n\n"}, 10, {{"\n", false}, {"\n", false}}},
      {"line fits with its LF", {"ab\n"}, 4, {{"ab\n", false}}},
      {"n-1 characters, then the LF alone", {"abc\n"}, 4, {{"abc", false}, {"\n", false}}},
      {"long line in pieces of n-1", {"abcdefg\n"}, 4,
       {{"abc", false}, {"def", false}, {"g\n", false}}},
      {"n-1 characters at the end of data", {"abc"}, 4, {{"abc", false}}},
      {"every CR dropped", {"a\r\nb\rc\r"}, 10, {{"a\n", false}, {"bc", true}}},
      {"CR at the end of one read, LF next", {"a\r", "\nb\n"}, 10, {{"a\n", false}, {"b\n", false}}},
      {"reads of nothing but CRs", {"a", "\r", "\r\r", "b\n"}, 10, {{"ab\n", false}}},
      {"CRs do not count against n", {"a\r\rb\rc\n"}, 4, {{"abc", false}, {"\n", false}}},
      {"Ctrl-Z ends the data mid-line", {"a\nb" + z + "c\n"}, 10, {{"a\n", false}, {"b", true}}},
      {"Ctrl-Z at the start of a line", {"a\n" + z + "b\n"}, 10, {{"a\n", false}}},
      {"Ctrl-Z first in a later read", {"a\nb", z + "c\n", "d\n"}, 10,
       {{"a\n", false}, {"b", true}}},
      {"Ctrl-Z after a CR", {"a\r" + z}, 10, {{"a", true}}},
      {"NUL and high bytes pass", {std::string("a\0b\xff\x80\n", 6)}, 10,
       {{std::string("a\0b\xff\x80\n", 6), false}}},
      {"line spread over many reads", {"a", "b", "c", "d\ne"}, 10, {{"abcd\n", false}, {"e", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ChunkedStream cs(c.chunks);
    InStream& s = cs.get();
    std::vector<char> buf(c.n + 1);
    for (const auto& want : c.want) {
      std::size_t len = textio::read_line(s, buf.data(), c.n);
      ASSERT_EQ(std::string(buf.data(), len), want.piece);
      EXPECT_EQ(buf[len], '\0');
      EXPECT_EQ(s.eof, want.eof);
    }
    std::fill(buf.begin(), buf.end(), '#');
    EXPECT_EQ(textio::read_line(s, buf.data(), c.n), 0u);
    EXPECT_EQ(buf[0], '#') << "nothing is stored when nothing was taken";
    EXPECT_TRUE(s.eof);
    EXPECT_EQ(s.error, 0);
    EXPECT_EQ(textio::read_line(s, buf.data(), c.n), 0u) << "end of file is sticky";
  }
}

TEST(ReadLine, LongInputCrossesBlocks) {
  // 200,000 characters with CR LF line ends, read in pieces of 4095: every piece holds the
  // next characters of the line, and no CR survives a block edge.
  std::string in, want;
  for (int i = 0; i < 20000; i++) {
    std::string field = std::to_string(i * 7919 % 100003);
    in += field + ",x\r\n";
    want += field + ",x\n";
  }
  ChunkedStream cs({in.substr(0, 4000), in.substr(4000, 4095), in.substr(8095)});
  std::string got;
  char buf[4096];
  while (std::size_t len = textio::read_line(cs.get(), buf, sizeof buf)) {
    ASSERT_LE(len, 4095u);
    got.append(buf, len);
  }
  EXPECT_EQ(got, want);
}

TEST(ReadLine, FailedReadSetsBothIndicators) {
  auto s = std::make_unique<InStream>();
  s->fd = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(s->fd, 0);
  char buf[16] = "untouched";
  EXPECT_EQ(textio::read_line(*s, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_TRUE(s->eof);
  EXPECT_EQ(s->error, EISDIR);
  EXPECT_EQ(textio::read_char(*s), -1);
  close(s->fd);
}

TEST(ReadChar, TakesOneByteAtATime) {
  ChunkedStream cs({"a\r", "\xff", "\x1a" "b"});
  EXPECT_EQ(textio::read_char(cs.get()), 'a');
  EXPECT_EQ(textio::read_char(cs.get()), 0xff);
  EXPECT_EQ(textio::read_char(cs.get()), -1);
  EXPECT_TRUE(cs.get().eof);
}

TEST(OpenIn, RefusesDirectoriesAndMissingFiles) {
  EXPECT_EQ(textio::open_in("/"), nullptr);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(textio::open_in("/no/such/file"), nullptr);
}

TEST(FindAny, FindsTheFirstOfItsBytesAmongAnyOthers) {
  // Bytes beside which a word-at-a-time search could see a match that is not there: a borrow
  // from a zero byte into the next, bytes with the high bit set, and near misses.
  const std::string fillers[] = {std::string("\0\x01", 2), "\x80\xff", "+-", "+-,"};
  for (const std::string& filler : fillers) {
    for (std::size_t len = 0; len < 40; len++) {
      for (std::size_t at = 0; at <= len; at++) {
        std::string text;
        for (std::size_t i = 0; i < len; i++) text += i == at ? '\n' : filler[i % filler.size()];
        SCOPED_TRACE(testing::Message() << "filler " << filler.size() << ", length " << len
                                        << ", LF at " << at);
        const char* p = text.data();
        EXPECT_EQ(textio::find_any<'\n'>(p, p + len), p + std::min(at, len));
        const std::size_t first = std::min(text.find_first_of(std::string(",\n\0", 3)), len);
        EXPECT_EQ((textio::find_any<',', '\n', '\0'>(p, p + len)), p + first);
      }
    }
  }
}

// The marks of the window at p, by the scan S, as one bit per byte.
template <class S>
textio::Marks marks_by_byte(const char* p) {
  textio::Marks m{0, 0, 0};
  for (std::size_t i = 0; i < 64; i += S::kWindow) {
    textio::Marks part = S::marks(p + i);
    for (std::size_t k = 0; k < S::kWindow; k++) {
      const std::uint64_t bit = std::uint64_t{1} << (i + k);
      const int at = static_cast<int>(k) * S::kBitsPerByte;
      const std::uint64_t own = (std::uint64_t{2} << (S::kBitsPerByte - 1)) - 1;  // byte k's bits
      if ((part.comma >> at) & own) m.comma |= bit;
      if ((part.lf >> at) & own) m.lf |= bit;
      if ((part.stop >> at) & own) m.stop |= bit;
    }
  }
  return m;
}

TEST(Scan, EveryScanMarksTheBytesThatDelimitText) {
  // Windows of bytes drawn mostly from the marked ones and their near misses.
  const char bytes[] = {',', '\n', '\0', '\r', '+', '-', '\x01', '\x0b', '\x80', '\xac', '\xff', 'a'};
  std::uint32_t seed = 1;
  std::vector<char> window(64 + textio::kWindowPad);
  for (int round = 0; round < 2000; round++) {
    textio::Marks want{0, 0, 0};
    for (std::size_t i = 0; i < 64; i++) {
      seed = seed * 1103515245 + 12345;
      const char c = bytes[(seed >> 16) % sizeof bytes];
      window[i] = c;
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (c == ',') want.comma |= bit;
      if (c == '\n') want.lf |= bit;
      if (c == '\n' || c == '\0') want.stop |= bit;
    }
    auto expect_marks = [&](const textio::Marks& got, const char* scan) {
      SCOPED_TRACE(testing::Message() << scan << ", round " << round);
      EXPECT_EQ(got.comma, want.comma);
      EXPECT_EQ(got.lf, want.lf);
      EXPECT_EQ(got.stop, want.stop);
    };
    expect_marks(marks_by_byte<textio::WordScan>(window.data()), "word");
#if defined(TEXTIO_SSE2)
    expect_marks(marks_by_byte<textio::Sse2Scan>(window.data()), "SSE2");
#endif
#if defined(TEXTIO_AVX2)
    if (textio::avx2_usable()) expect_marks(marks_by_byte<textio::Avx2Scan>(window.data()), "AVX2");
#endif
  }
}

#if defined(TEXTIO_AVX2)
TEST(Scan, WideScanWhereTheSystemAllowsIt) {
  // The tests run a second time with the wide scan turned off (CTest's .narrow tests); this
  // shows that the setting they use does turn it off.
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  const bool turned_off = tunables != nullptr && std::strstr(tunables, "-AVX2") != nullptr;
  EXPECT_EQ(textio::avx2_usable(), __builtin_cpu_supports("avx2") && !turned_off);
}
#endif

TEST(OpenIn, HoldsFortySevenStreams) {
  // Fifty streams, the three standard ones among them.
  static_assert(sys::kMaxOpenFiles == 47);
  std::vector<InStream*> open;
  for (int i = 0; i < sys::kMaxOpenFiles; i++) {
    InStream* s = textio::open_in("/dev/null");
    ASSERT_NE(s, nullptr) << i;
    open.push_back(s);
  }
  EXPECT_EQ(textio::open_in("/dev/null"), nullptr);
  textio::close_in(open.back());
  open.pop_back();
  InStream* again = textio::open_in("/dev/null");
  ASSERT_NE(again, nullptr) << "a closed stream frees its place";
  char buf[4];
  EXPECT_EQ(textio::read_line(*again, buf, sizeof buf), 0u);
  EXPECT_TRUE(again->eof);
  open.push_back(again);
  for (InStream* s : open) textio::close_in(s);
}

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
      {"\xa0" "5", 0},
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
