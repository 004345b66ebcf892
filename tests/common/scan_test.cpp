// Unit tests of the scan layer: every scan and select of the kernel table that this machine
// runs against plain references, the quote rule in each of its forms, and the choice of the
// kernel row.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fields.h"
#include "gtest/gtest.h"
#include "kernels.h"
#include "quote.h"
#include "textin.h"
#include "textout.h"

namespace {

using textio::TextEnd;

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

}  // namespace
