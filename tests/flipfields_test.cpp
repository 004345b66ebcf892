// End-to-end tests of flipfields: bytes in, bytes and exit status out.
#include <string>
#include <utility>
#include <vector>

#include "common/stream/textin.h"
#include "flipfields/usage.h"
#include "gtest/gtest.h"
#include "run.h"

namespace {

using testrun::crlf;
using testrun::repeat;
using testrun::run;

// Runs the flipfields program on given bytes and compares what it writes with what the exchange
// rule calls for. Three tests hand tables to testrun::expect_cases, a row giving a name, the
// arguments, the input, the wanted output and, where one is expected, the note; the others call
// run and check its result themselves. Columns count from 0 and may be named in either order. The
// tables write line ends as LF although the program ends its lines with CR LF, so a test that
// compares the output of run directly has to ask for CR LF.
const std::string kFlipfields = testrun::program("flipfields");

// A line of n numbered fields, "f0,f1,...", with fields i and j exchanged when asked.
std::string numbered(int n, int i = -1, int j = -1) {
  std::string s;
  for (int k = 0; k < n; k++) {
    // Only the number printed at places i and j changes, so numbered(3, 0, 2) gives "f2,f1,f0".
    // With the defaults of -1 no k matches and the fields stay in order.
    int f = k == i ? j : k == j ? i : k;
    s += (k > 0 ? "," : "") + ("f" + std::to_string(f));
  }
  return s;
}

TEST(Flipfields, QuotedExchangesWholeFields) {
  const std::string big = repeat("x,\ny", textio::kBuffer / 2);  // two buffers
  testrun::expect_cases(
      kFlipfields,
      {
          {"a quoted comma",
           {"--quoted", "1", "2"},
           "20,\"Smith, John\",6811.69\n",
           "20,6811.69,\"Smith, John\"\n"},
          {"fields of many lines",
           {"--quoted", "0", "1"},
           "\"" + repeat("a\n", 70) + "\",\"\nb\"\n",
           "\"\nb\",\"" + repeat("a\n", 70) + "\"\n"},
          {"a record of two lines",
           {"--quoted", "0", "2"},
           "\"a\nb\",c,\"d,e\"\nf,g,h\n",
           "\"d,e\",c,\"a\nb\"\nh,g,f\n"},
          {"doubled quotes stay in their field",
           {"--quoted", "0", "1"},
           "\"a\"\",\"\"\",b\n",
           "b,\"a\"\",\"\"\"\n"},
          {"a record without field H unchanged",
           {"--quoted", "0", "2"},
           "\"a,b\",c\n",
           "\"a,b\",c\n",
           testrun::no_column_note(2)},
          {"a record longer than the buffer",
           {"--quoted", "0", "2"},
           "\"" + big + "\",m,z\n",
           "z,m,\"" + big + "\"\n"},
          {"a run never closed",
           {"--quoted", "0", "1"},
           "a,b\nc,\"d,e\nf\n",
           "b,a\n\"d,e\nf,c\n",
           "the quote opened on line 2 is never closed: its field runs to the end of the input"},
      });
}

// The rows fix when the missing-column note appears: where no line of a non-empty input has the
// column. The empty line among "several lines" gets none because other lines have column 1, while
// an input of a single empty line does. The row with a NUL passes its length, 14, because a string
// built from a plain literal would stop at the NUL. The last row's 2147483648 is 2^31, which wraps
// in 32 bits to -2147483648 and then counts as a negative column.
TEST(Flipfields, ExchangesTwoFields) {
  // Kept as a string of its own because a hex escape takes every hex digit after it: written
  // inside a literal before "c,d", the c would become part of the escape.
  const std::string z(1, '\x1a');
  testrun::expect_cases(
      kFlipfields,
      {
          {"1 and 3", {"1", "3"}, "a,b,c,d,e\n", "a,d,c,b,e\n"},
          {"order of the arguments", {"3", "1"}, "a,b,c,d,e\n", "a,d,c,b,e\n"},
          {"first and last", {"0", "4"}, "a,b,c,d,e\n", "e,b,c,d,a\n"},
          {"neighbours in the middle", {"2", "3"}, "a,b,c,d,e\n", "a,b,d,c,e\n"},
          {"neighbours at the start", {"0", "1"}, "a,b,c\n", "b,a,c\n"},
          {"field H last", {"0", "2"}, "a,b,c\n", "c,b,a\n"},
          {"neighbours at the end", {"1", "2"}, "a,b,c\n", "a,c,b\n"},
          {"empty field moves", {"1", "3"}, "a,,c,d\n", "a,d,c,\n"},
          {"empty last field moves", {"0", "3"}, "a,b,c,\n", ",b,c,a\n"},
          {"all fields empty", {"0", "2"}, ",,\n", ",,\n"},
          {"empty field becomes last", {"1", "2"}, "x,,y\n", "x,y,\n"},
          {"x selects column 0", {"x", "2"}, "a,b,c\n", "c,b,a\n", "\"x\" is read as column 0"},
          {"1x selects column 1",
           {"1x", "3"},
           "a,b,c,d\n",
           "a,d,c,b\n",
           "\"1x\" is read as column 1"},
          {"several lines", {"0", "1"}, "a,b\nc,d\n\ne,f\n", "b,a\nd,c\n\nf,e\n"},
          {"empty input", {"0", "1"}, "", ""},
          {"final line without LF, field H inside", {"0", "2"}, "a,b,c,d", "c,b,a,d\n"},
          {"final line without LF, field H last", {"0", "2"}, "a,b,c", "c,b,a\n"},
          {"final line without LF, neighbours", {"0", "1"}, "a,b", "b,a\n"},
          {"CR LF line ends", {"0", "1"}, "a,b\r\nc,d\r\n", "b,a\nd,c\n"},
          {"CR inside a field is dropped", {"0", "1"}, "a\rx,b\n", "b,ax\n"},
          {"NUL ends the line's text",
           {"0", "1"},
           std::string("a,b,c\0x,y\nd,e\n", 14),
           "b,a,c\ne,d\n",
           testrun::nul_note(1)},
          {"Ctrl-Z ends input mid-line", {"0", "1"}, "a,b\nc,d" + z + "x\n", "b,a\nd,c\n"},
          {"Ctrl-Z at the start of a line", {"0", "1"}, "a,b\n" + z + "c,d\n", "b,a\n"},
          {"quotes and high bytes are field text",
           {"0", "1"},
           "\"a,\xe9 b\"\n",
           "\xe9 b\",\"a\n",
           testrun::plain_quote_note(1)},
          // Decisions where the scans alone would glue or duplicate fields.
          {"equal numbers change nothing", {"1", "1"}, "a,b,c\n\n", "a,b,c\n\n"},
          {"line without field H unchanged", {"0", "3"}, "a,b\n", "a,b\n", testrun::no_column_note(3)},
          {"field L only, not last", {"1", "5"}, "a,b,c\n", "a,b,c\n", testrun::no_column_note(5)},
          {"empty line stays empty", {"0", "1"}, "\n", "\n", testrun::no_column_note(1)},
          {"negative L changes nothing",
           {"-1", "2"},
           "a,b,c,d\na,b,c\n",
           "a,b,c,d\na,b,c\n",
           testrun::no_column_note(-1)},
          {"both negative", {"-2", "-1"}, "a,b\n", "a,b\n", testrun::no_column_note(-2)},
          {"wrapped to negative",
           {"2147483648", "0"},
           "a,b\n",
           "a,b\n",
           "\"2147483648\" is read as column -2147483648\n" + testrun::no_column_note(-2147483648)},
      });
}

TEST(Flipfields, FieldsAndNulsAtEveryPlaceOfTheScan) {
  // Checked against the rule as written: the line's text with fields lo and hi exchanged when
  // it has both, else the text unchanged.
  const std::vector<std::string> lines = testrun::scan_lines();
  std::string in;
  for (const std::string& line : lines) in += line + "\n";
  // Each pair has lo below hi, which the bounds check on hi alone relies on.
  for (auto [lo, hi] : {std::pair{0, 1}, {1, 3}, {0, 4}}) {
    std::string want;
    for (const std::string& line : lines) {
      std::vector<std::string> fields = testrun::fields_of(line);
      // A line with too few fields skips the swap but is still joined again below, so it is wanted
      // unchanged. With columns 1 and 3, a line of three fields stays as it is and one of four has
      // its second and last exchanged.
      if (static_cast<std::size_t>(hi) < fields.size()) std::swap(fields[lo], fields[hi]);
      for (std::size_t k = 0; k < fields.size(); k++) want += (k > 0 ? "," : "") + fields[k];
      want += "\r\n";
    }
    SCOPED_TRACE("columns " + std::to_string(lo) + " " + std::to_string(hi));
    // The larger column goes first on the command line, so this also covers arguments in
    // descending order. Only the output is compared, not the notes or the status.
    EXPECT_EQ(run(kFlipfields, {std::to_string(hi), std::to_string(lo)}, in).out, want);
  }
}

TEST(Flipfields, LongLinesAreOneRecord) {
  // Lines longer than the buffer, which come in parts: fields far apart in them, a NUL in a
  // later part; and a line one byte past the buffer, then one as long as it with its LF.
  constexpr int kFields = 30000;
  // The text comes to 198,889 bytes: 168,890 for the names f0 to f29999 and 29,999 commas.
  const std::string wide = numbered(kFields);
  // Were the buffer ever to grow past this line, the first two rows would pass without testing a
  // line that comes in parts; this stops the test instead.
  ASSERT_GT(wide.size(), textio::kBuffer);
  // One byte short of the buffer: with ",y" the text is one byte longer than the buffer, and with
  // only an LF the line fills it exactly. That second line has no column 1 and must come out
  // unchanged.
  const std::string fills(textio::kBuffer - 1, 'x');
  // Fills the buffer by itself, so the NUL after ",c," lies beyond it. The NUL leaves the third
  // field empty, hence the comma at the end of the wanted line, and the z bytes and ",w" are
  // dropped.
  const std::string first_part = repeat("ab", textio::kBuffer / 2);
  testrun::expect_cases(kFlipfields, {
                                         {"fields far apart",
                                          {"7", "29000"},
                                          wide + "\nq,r\n",
                                          numbered(kFields, 7, 29000) + "\nq,r\n"},
                                         {"last field of a long final line",
                                          {"0", std::to_string(kFields - 1)},
                                          wide,
                                          numbered(kFields, 0, kFields - 1) + "\n"},
                                         {"past the buffer, then as long as it with its LF",
                                          {"0", "1"},
                                          fills + ",y\n" + fills + "\n",
                                          "y," + fills + "\n" + fills + "\n"},
                                         {"NUL far into a long line",
                                          {"0", "1"},
                                          first_part + ",c," + std::string(1, '\0') +
                                              std::string(textio::kBuffer, 'z') + ",w\n",
                                          "c," + first_part + ",\n",
                                          testrun::nul_note(1)},
                                     });
}

// Input is supplied in both runs, yet the output must be the usage text and nothing else, so no
// line may be copied before the arguments are counted.
TEST(Flipfields, UsageExitWithTooFewArguments) {
  const std::string usage = crlf(kFlipfieldsUsage);
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"1"}}) {
    SCOPED_TRACE(args.size());
    auto r = run(kFlipfields, args, "a,b\n");
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 255);
  }
}

#ifdef CSV_SANITIZE
TEST(Flipfields, OutOfMemoryKeepsTheLinesBefore) {
  // The sanitizer's allocator is told to refuse more than 1 MiB, so a 3 MB line cannot fit.
  setenv("ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=1", 1);
  auto r = run(kFlipfields, {"0", "1"}, "a,b\n" + repeat("x", 3000000) + "\n");
  // Removed at once so that programs started by later tests run without the limit.
  unsetenv("ASAN_OPTIONS");
  // The short line was already exchanged when the long one failed, so it must still reach the
  // output, with nothing of the long line after it.
  EXPECT_EQ(r.out, crlf("b,a\n"));
  // The sanitizer adds a warning of its own before the program's message.
  EXPECT_TRUE(r.err.ends_with("\nflipfields: out of memory\n")) << r.err;
  EXPECT_EQ(r.status, 255);
}
#endif

}  // namespace
