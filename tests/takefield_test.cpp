// End-to-end tests of takefield: bytes in, bytes and exit status out.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/stream/textin.h"
#include "common/stream/textout.h"
#include "gtest/gtest.h"
#include "run.h"
#include "takefield/usage.h"

namespace {

using testrun::crlf;
using testrun::repeat;
using testrun::run;

// The tests start the program under this path as a process of its own, so they see it only through
// its descriptors and its exit status.
const std::string kTakefield = testrun::program("takefield");
const std::string kUsage = crlf(kTakefieldUsage);

// One row for each rule of the plain reading, where a comma always separates and an LF always ends
// a line. A line without the chosen field still gives an empty line, so output lines stay level
// with input lines. The note about a missing column is expected only where no line has the field:
// column 2 of the table is absent from ",x" and from the empty line, yet its row expects no note,
// while column 3 is absent everywhere and gets one.
TEST(Takefield, WritesTheChosenField) {
  const std::string table = "a,b,c\na,,c\n,x\na,b,\n\n";
  // Kept as a string of its own because a hex escape takes in every hex digit after it: in the
  // rows below, the "e" or "c" that follows the Ctrl-Z would become part of the escape inside one
  // literal.
  const std::string z(1, '\x1a');
  // A line as long as the buffer with its LF: the longest that comes whole.
  const std::string fills(textio::kBuffer - 1, 'x');
  // Longer than the buffer: a line that holds it comes in parts.
  constexpr std::size_t kThrees = textio::kBuffer / 3 + 1;
  // The division rounds down, hence the 1 added above. With a buffer of 100 bytes, kThrees is 34
  // and the text 102 bytes long, where 33 repeats would give 99 and still fit.
  static_assert(3 * kThrees > textio::kBuffer);
  const std::string past = repeat("xyz", static_cast<int>(kThrees));
  // More commas than the first part can hold.
  constexpr std::size_t kFar = textio::kBuffer + 100;
  // A row gives its name, the arguments, the input, the wanted output and, where one is expected,
  // the note. Wanted output is written with a bare LF although the program ends its lines in CR
  // LF; LinesEndInCrLf below compares the raw bytes. Inputs with a NUL are built with an explicit
  // length or by joining strings, since a plain literal would be cut at the NUL.
  testrun::expect_cases(
      kTakefield,
      {
          {"column 0", {"0"}, table, "a\na\n\na\n\n"},
          {"column 1", {"1"}, table, "b\n\nx\nb\n\n"},
          {"column 2", {"2"}, table, "c\nc\n\n\n\n"},
          {"beyond the last field", {"3"}, table, "\n\n\n\n\n", testrun::no_column_note(3)},
          {"negative column", {"-1"}, table, "\n\n\n\n\n", testrun::no_column_note(-1)},
          {"abc selects column 0", {"abc"}, "a,b,c\n", "a\n", "\"abc\" is read as column 0"},
          {"1x selects column 1", {"1x"}, "a,b,c\n", "b\n", "\"1x\" is read as column 1"},
          {"blank and plus sign", {" +2"}, "a,b,c\n", "c\n", "\" +2\" is read as column 2"},
          {"2^32 + 1 wraps to 1",
           {"4294967297"},
           "a,b,c\n",
           "b\n",
           "\"4294967297\" is read as column 1"},
          {"empty input", {"0"}, "", ""},
          {"empty line", {"0"}, "\n", "\n"},
          {"final line without LF", {"1"}, "a,b\nc,d", "b\nd\n"},
          {"CR inside a line is dropped", {"0"}, "a\rb,c\n", "ab\n"},
          {"CR LF line ends", {"1"}, "a,b\r\nc,d\r\n", "b\nd\n"},
          {"NUL ends the line's text",
           {"0"},
           std::string("a\0b,c\nd\n", 8),
           "a\nd\n",
           testrun::nul_note(1)},
          {"NUL before the field",
           {"1"},
           std::string("a\0,b\n", 5),
           "\n",
           testrun::nul_note(1) + "\n" + testrun::no_column_note(1)},
          {"Ctrl-Z ends input mid-line", {"1"}, "a,b\nc,d" + z + "e\nf,g\n", "b\nd\n"},
          {"Ctrl-Z at the start of a line", {"1"}, "a,b\n" + z + "c,d\n", "b\n"},
          {"quotes are ordinary bytes, with a note",
           {"1"},
           "\"a,b\",c\n",
           "b\"\n",
           testrun::plain_quote_note(1)},
          {"a quote inside a field gives no note", {"1"}, "a\"b,c\"\n", "c\"\n"},
          {"spaces, tabs and high bytes kept", {"1"}, "x, \t\xe9\xff ,y\n", " \t\xe9\xff \n"},
          {"leading comma", {"0"}, ",a\n", "\n"},
          {"trailing comma", {"1"}, "a,\n", "\n"},
          {"line as long as the buffer with its LF", {"0"}, fills + "\nq\n", fills + "\nq\n"},
          {"as long, at the end of input", {"0"}, fills, fills + "\n"},
          {"long line is one record", {"1"}, repeat("ab", 3000) + ",c," + past + "\n", "c\n"},
          {"field spans the buffer", {"1"}, "a," + past + ",b\n", past + "\n"},
          {"field index carries across pieces",
           {std::to_string(kFar)},
           std::string(kFar, ',') + "f" + repeat(",", 900),
           "f\n"},
          {"NUL in the first piece skips the line",
           {"1"},
           "a" + std::string(1, '\0') + past + ",b\nc,d\n",
           "\nd\n",
           testrun::nul_note(1)},
      });
}

// The note of a run that the end of the input closes, opened on line n.
std::string unclosed_on(int n) {
  return "the quote opened on line " + std::to_string(n) +
         " is never closed: its field runs to the end of the input";
}

// With --quoted, commas and LFs between quotes belong to the field, and the quotes themselves stay
// in the output. The last row gives the first row's input without the option, to show that the
// plain reading still cuts at the quoted comma.
TEST(Takefield, QuotedReadsCsvFields) {
  const std::string z(1, '\x1a');
  const std::string nul(1, '\0');
  // A field of commas and LFs two buffers long, so that its run crosses blocks and is carried
  // from part to part.
  const std::string big = repeat("ab,\ncd,,\n", 2 * textio::kBuffer / 9);
  // Records whose quoted LFs stand on every side of the block edges, two buffers of them.
  std::string edges_in, edges_want;
  // The lengths repeat with periods 23 and 7, so record sizes keep changing and the quoted LFs
  // drift against the block edges. For i = 25 the record is 25,"xx, then an LF, then yyyy",z
  // because 25 % 23 is 2 and 25 % 7 is 4.
  for (int i = 0; edges_in.size() < 2 * textio::kBuffer; i++) {
    const std::string field = "\"" + repeat("x", i % 23) + ",\n" + repeat("y", i % 7) + "\"";
    edges_in += std::to_string(i) + "," + field + ",z\n";
    edges_want += field + "\n";
  }
  // Where a run is never closed, an LF that ends the input is not doubled: "b\nc" and "b\nc\n"
  // after the open quote would both leave with a single line end. In the NUL row the text stops
  // before field 1, but the quoted LF still does not end the record, so two records give two lines
  // and not three.
  testrun::expect_cases(
      kTakefield,
      {
          {"a quoted comma",
           {"--quoted", "1"},
           "20,\"Smith, John\",6811.69\n",
           "\"Smith, John\"\n"},
          {"the field after it", {"--quoted", "2"}, "20,\"Smith, John\",6811.69\n", "6811.69\n"},
          {"a quoted LF leaves as CR LF",
           {"--quoted", "1"},
           "a,\"x\ny\",b\nc,d\n",
           "\"x\ny\"\nd\n"},
          {"a few LFs in a field, or many",
           {"--quoted", "1"},
           "a,\"\n" + repeat("b\n", 3) + "\"\nc,\"" + repeat("\nd", 100) + "\"\n",
           "\"\n" + repeat("b\n", 3) + "\"\n\"" + repeat("\nd", 100) + "\"\n"},
          {"doubled quotes are kept",
           {"--quoted", "0"},
           "\"a \"\"b\"\", c\",d\n",
           "\"a \"\"b\"\", c\"\n"},
          {"an empty quoted field", {"--quoted", "1"}, "\"\",\"\",x\n", "\"\"\n"},
          {"a quote inside a field opens a run",
           {"--quoted", "1"},
           "ab\"c,d\"e,f\n",
           "f\n",
           testrun::inner_quote_note(1)},
          {"CR LF inside and outside runs",
           {"--quoted", "1"},
           "a,\"x\r\ny\"\r\nb,c\r\n",
           "\"x\ny\"\nc\n"},
          {"a NUL ends the text, the record its LF",
           {"--quoted", "1"},
           "a" + nul + ",\"b\nc\",d\ne,f\n",
           "\nf\n",
           testrun::nul_note(1)},
          {"no field 3", {"--quoted", "3"}, "a,\"b,c\"\n", "\n", testrun::no_column_note(3)},
          {"a field longer than the buffer",
           {"--quoted", "1"},
           "k,\"" + big + "\",v\nw,x\n",
           "\"" + big + "\"\nx\n"},
          {"and the field after it", {"--quoted", "2"}, "k,\"" + big + "\",v\nw,x\n", "v\n\n"},
          {"runs across block edges", {"--quoted", "1"}, edges_in, edges_want},
          {"a run never closed",
           {"--quoted", "1"},
           "h\na,\"b,c\nd\n",
           "\n\"b,c\nd\n",
           unclosed_on(2)},
          {"never closed, without a last LF",
           {"--quoted", "1"},
           "a,\"b\nc",
           "\"b\nc\n",
           unclosed_on(1)},
          {"never closed, longer than the buffer",
           {"--quoted", "2"},
           "a,b,\"" + big,
           "\"" + big,
           unclosed_on(1)},
          {"a Ctrl-Z ends the data inside a run",
           {"--quoted", "0"},
           "\"a" + z + "b\"\n",
           "\"a\n",
           unclosed_on(1)},
          {"without --quoted, the plain rule",
           {"1"},
           "20,\"Smith, John\",6811.69\n",
           "\"Smith\n",
           testrun::plain_quote_note(1)},
      });
}

TEST(Takefield, FieldsAndNulsAtEveryPlaceOfTheScan) {
  // Checked against the rule as written: field k of the line's text, or nothing.
  const std::vector<std::string> lines = testrun::scan_lines();
  std::string in;
  for (const std::string& line : lines) in += line + "\n";
  // The first field, one found after a single comma, and one that needs five commas to be counted.
  for (std::size_t column : {0, 1, 5}) {
    std::string want;
    for (const std::string& line : lines) {
      const std::vector<std::string> fields = testrun::fields_of(line);
      // A missing field adds just the line end. CR LF is spelled out because the comparison below
      // is with the program's raw output.
      want += (column < fields.size() ? fields[column] : "") + "\r\n";
    }
    SCOPED_TRACE("column " + std::to_string(column));
    EXPECT_EQ(run(kTakefield, {std::to_string(column)}, in).out, want);
  }
}

TEST(Takefield, LinesEndInCrLf) {
  auto r = run(kTakefield, {"0"}, "a\nb");
  // The last line has no LF in the input and gets a full line end all the same.
  EXPECT_EQ(r.out, "a\r\nb\r\n");
}

TEST(Takefield, StreamsManyLines) {
  // Several output blocks, so the buffer is written out when full as well as at the end.
  std::string in, want;
  // The bound is on the output, not the input, since the output has to fill several blocks. For i
  // = 0 the input grows by the 8 bytes of "k0,v0,w\n" and the output by the 4 of "v0\r\n".
  for (int i = 0; want.size() < 4 * textio::kPipeWrite; i++) {
    in += "k" + std::to_string(i) + ",v" + std::to_string(i) + ",w\n";
    want += "v" + std::to_string(i) + "\r\n";
  }
  auto r = run(kTakefield, {"1"}, in);
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(r.status, 0);
}

TEST(Takefield, AFieldLongerThanTheBufferLeavesBeforeItsLineEnds) {
  // A line longer than the buffer comes in parts, and the field's bytes of each part are
  // written as it comes: from a pipe that then waits, the first part's leave before the line
  // has ended, where a whole line would wait for its LF.
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  int pid = testrun::spawn(kTakefield, {"1"}, in[0], out[1], -1);
  // The child holds its own copies of these ends. Were they left open here, a write would not fail
  // after the child's exit, and a read of its output would never meet the end.
  close(in[0]);
  close(out[1]);
  signal(SIGPIPE, SIG_IGN);  // a program that ended early fails the writes, not the test
  const std::string start = "a," + std::string(textio::kBuffer, 'x');
  // A write may take fewer bytes than asked, so each round goes on from where the last one
  // stopped.
  for (std::size_t at = 0; at < start.size();) {
    const ssize_t n = write(in[1], start.data() + at, start.size() - at);
    ASSERT_GT(n, 0);
    at += static_cast<std::size_t>(n);
  }
  // The first part is the buffer's first kBuffer bytes, "a," and the start of field 1.
  const std::string first(textio::kBuffer - 2, 'x');
  // Compared inside EXPECT_TRUE so that a failure prints the message and not two strings of a
  // buffer's length.
  EXPECT_TRUE(testrun::read_until(out[0], first, 5000) == first)
      << "the field's bytes of the first part did not leave before the line's end";
  ASSERT_EQ(write(in[1], ",b\n", 3), 3);
  close(in[1]);
  // With a buffer of 100 bytes, start is "a," and 100 x's; the first part takes "a," and 98 of
  // them, which leaves "xx" for the part that the comma ends.
  const std::string rest = testrun::read_until(out[0], "xx\r\n", 5000);
  EXPECT_TRUE(rest == "xx\r\n") << rest.size() << " bytes after the first part's";
  EXPECT_EQ(testrun::wait_status(pid), 0);
  close(out[0]);
}

TEST(Takefield, UsageExitWithoutArguments) {
  // The input holds a byte because the program waits for one before it exits, as the next test
  // shows.
  auto r = run(kTakefield, {}, "x\n");
  EXPECT_EQ(r.out, kUsage);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 255);
}

TEST(Takefield, UsageExitWaitsForOneByteFromAPipe) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  int pid = testrun::spawn(kTakefield, {}, in[0], out[1], -1);
  close(in[0]);
  close(out[1]);
  EXPECT_TRUE(testrun::still_running(pid, 300)) << "it waits while the pipe is open and empty";
  // A single byte without an LF is enough. The write end stays open until the program has exited,
  // so it is this byte and not the end of the input that ends the wait.
  ASSERT_EQ(write(in[1], "y", 1), 1);
  // Waiting before reading works because the usage text fits in the pipe; a longer one would block
  // the program, and it would never exit.
  EXPECT_EQ(testrun::wait_status(pid), 255);
  EXPECT_EQ(testrun::read_until(out[0], kUsage, 5000), kUsage);
  close(in[1]);
  close(out[0]);
}

TEST(Takefield, UsageAtAConsoleIsShownBeforeTheWaitAndEnterEndsIt) {
  if (!testrun::wine_starts_processes()) GTEST_SKIP() << "wine's console host cannot start";
  testrun::Pty pty;
  // Standard error goes to a file in memory, apart from the console, so that a note could not be
  // mistaken for usage text.
  const int err = testrun::memfd_with("");
  int pid = testrun::spawn(kTakefield, {}, pty.slave, pty.slave, err);
  // Read before any key is sent: a program that kept the text back until its wait was over would
  // fail here.
  EXPECT_EQ(testrun::read_console(pty, kUsage, 5000), kUsage);
  ASSERT_EQ(write(pty.master, "x", 1), 1);
  EXPECT_TRUE(testrun::still_running(pid, 300)) << "a console read waits for Enter";
  ASSERT_EQ(write(pty.master, testrun::kEnter, 1), 1);
  EXPECT_EQ(testrun::wait_status(pid), 255);
  EXPECT_EQ(testrun::slurp(err), "") << "the usage text on the console needs no note";
  close(err);
}

TEST(Takefield, OutputToAConsoleAppearsBeforeInputEnds) {
  if (!testrun::wine_starts_processes()) GTEST_SKIP() << "wine's console host cannot start";
  testrun::Pty pty;
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  int pid = testrun::spawn(kTakefield, {"1"}, in[0], pty.slave, -1);
  close(in[0]);
  ASSERT_EQ(write(in[1], "a,b\n", 4), 4);
  // The input pipe is still open, so the field can only come from output written line by line; the
  // second line shows that this holds beyond the first write.
  EXPECT_EQ(testrun::read_console(pty, "b\r\n", 5000), "b\r\n");
  ASSERT_EQ(write(in[1], "c,d\n", 4), 4);
  EXPECT_EQ(testrun::read_console(pty, "d\r\n", 5000), "d\r\n");
  close(in[1]);
  EXPECT_EQ(testrun::wait_status(pid), 0);
}

}  // namespace
