// End-to-end tests of joinlines: fixture files in, bytes and exit status out.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/stream/textin.h"
#include "gtest/gtest.h"
#include "run.h"
#include "joinlines/usage.h"

namespace {

using testrun::crlf;
using testrun::repeat;

// Writes small input files into a scratch directory, runs the real joinlines program there and
// compares its output, messages and exit status with what is wanted. Most tests run in that
// directory and pass bare file names, which is why the expected messages hold names without a
// path. Wanted output is written with LF line ends and goes through crlf before it is compared.
// Tables of cases cover the pasting rules, while the later tests cover names, argument counts and
// failures to open or read.
const std::string kJoinlines = testrun::program("joinlines");

struct PasteCase {
  const char* why;
  std::vector<std::string> files;  // the contents of the inputs, named in this order
  std::string want;                // with LF line ends
  std::string err = {};            // the notes, each after "joinlines: ", LF between them
};

// Writes the files into a fresh directory and runs joinlines on them there, with the options
// given before their names.
testrun::Result paste(const std::vector<std::string>& files,
                      const std::vector<std::string>& options = {}) {
  std::string dir = testrun::scratch_dir();
  std::vector<std::string> names = options;
  for (std::size_t i = 0; i < files.size(); i++) {
    // The number comes from the place among the files, not among the arguments, so the first input
    // is in0 with or without options. Expected messages rely on this when they name in1.
    names.push_back("in" + std::to_string(i));
    testrun::write_file(dir + "/" + names.back(), files[i]);
  }
  // The scratch directory is the working directory of the run, so the bare names resolve there.
  return testrun::run(kJoinlines, names, "", dir);
}

TEST(Joinlines, PastesLinesSideBySide) {
  const std::string z(1, '\x1a');
  const std::string nul(1, '\0');
  // Longer than the buffer: a line that holds it comes in parts.
  const std::string x_long(textio::kBuffer + textio::kRead, 'x');
  const std::string a_long(textio::kBuffer + 1, 'a'), b_long(textio::kBuffer + 1, 'b');
  const PasteCase cases[] = {
      {"same length", {"a\nb\n", "1\n2\n"}, "a,1\nb,2\n"},
      {"first longer", {"a\nb\nc\n", "1\n"}, "a,1\nb,\nc,\n"},
      {"second longer", {"a\n", "1\n2\n3\n"}, "a,1\n,2\n,3\n"},
      {"three inputs", {"a\n", "1\n2\n", "x\ny\nz\n"}, "a,1,x\n,2,y\n,,z\n"},
      {"first empty", {"", "x\ny\n"}, ",x\n,y\n"},
      {"second empty", {"a\nb\n", ""}, "a,\nb,\n"},
      {"both empty", {"", ""}, ""},
      {"empty lines", {"\nb\n", "1\n\n"}, ",1\nb,\n"},
      {"commas inside lines kept", {"a,b\n", "c\n"}, "a,b,c\n"},
      {"CR LF line ends", {"a\r\nb\r\n", "1\n2\n"}, "a,1\nb,2\n"},
      {"lone CR dropped", {"a\rb\n", "1\n"}, "ab,1\n"},
      {"NUL ends the line's text", {"a" + nul + "b\n", "1\n"}, "a,1\n", "in0: " + testrun::nul_note(1)},
      // Once a run, however many inputs hold one.
      {"NULs in two inputs",
       {"a\n" + nul + "b\n", "1" + nul + "\n"},
       "a,1\n,\n",
       "in0: " + testrun::nul_note(2)},
      {"Ctrl-Z ends an input", {"a\n" + z + "b\n", "1\n2\n"}, "a,1\n,2\n"},
      {"final line without LF, other longer", {"a\nb", "1\n2\n3\n"}, "a,1\nb,2\n,3\n"},
      {"final line without LF is not lost", {"a\nb", "1\n2\n"}, "a,1\nb,2\n"},
      {"both without final LF", {"a\nb", "1\n2"}, "a,1\nb,2\n"},
      {"high bytes pass", {"\xe9\xff\n", "\x80\n"}, "\xe9\xff,\x80\n"},
      {"long line beside a short file", {x_long + "\ny\n", "1\n2\n"}, x_long + ",1\ny,2\n"},
      {"two long lines in one record",
       {a_long + "\n", b_long + "\nc\n"},
       a_long + "," + b_long + "\n,c\n"},
      {"NUL early in a long line",
       {"a" + nul + x_long + "\nq\n", "1\n2\n"},
       "a,1\nq,2\n",
       "in0: " + testrun::nul_note(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto r = paste(c.files);
    EXPECT_EQ(r.out, crlf(c.want));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, testrun::notes("joinlines", c.err));
  }
}

TEST(Joinlines, QuotedPastesWholeRecords) {
  struct QuotedCase {
    const char* why;
    std::vector<std::string> files;
    std::string want;  // with LF line ends
    std::string err;
  };
  const std::string big = repeat("a,\nb", textio::kBuffer / 2);  // two buffers
  const QuotedCase cases[] = {
      {"a record of two lines in one input only", {"1,\"x\ny\"\n2\n", "p\nq\nr\n"},
       "1,\"x\ny\",p\n2,q\n,r\n", ""},
      {"quoted commas and CR LF", {"\"a,b\"\r\n", "\"c\r\nd\"\r\n"}, "\"a,b\",\"c\nd\"\n", ""},
      {"a record longer than the buffer", {"\"" + big + "\"\nz\n", "1\n2\n"},
       "\"" + big + "\",1\nz,2\n", ""},
      {"a run never closed in the second input", {"a\nb\nc\n", "1\n\"2\n3\n"},
       "a,1\nb,\"2\n3\nc,\n",
       "joinlines: in1: the quote opened on line 2 is never closed: its field runs to the end of "
       "the input\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto r = paste(c.files, {"--quoted"});
    EXPECT_EQ(r.out, crlf(c.want));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
  }
  // Without --quoted, a note once however many inputs have a run that holds an LF: the first
  // of them, on the line where its first field that begins with a quote is.
  auto r = paste({"\"a\n", "x\n\"b\nc\"\n", "\"d\ne\"\n"});
  EXPECT_EQ(r.out, crlf("\"a,x,\"d\n,\"b,e\"\n,c\",\n"));
  EXPECT_EQ(r.err, "joinlines: in1: " + testrun::plain_quote_note(2) + "\n");
}

TEST(Joinlines, NulsAtEveryPlaceOfTheScan) {
  // Checked against the rule as written: each line's text (CRs dropped, up to its first NUL)
  // joined with the other input's; the second input is the first's lines in reverse, so that
  // the two lines of a record differ in length and place.
  const std::vector<std::string> lines = testrun::scan_lines();
  std::string a, b, want;
  for (std::size_t i = 0; i < lines.size(); i++) {
    // The first line meets the last, the second the last but one, and so on. Both inputs have the
    // same number of lines, so no record needs an empty field for an ended input.
    const std::string& other = lines[lines.size() - 1 - i];
    a += lines[i] + "\n";
    b += other + "\n";
    // The raw lines go into the inputs, and only the wanted text is reduced by line_text, so the
    // program has to do the dropping and cutting itself.
    want += testrun::line_text(lines[i]) + "," + testrun::line_text(other) + "\n";
  }
  EXPECT_EQ(paste({a, b}).out, crlf(want));
}

TEST(Joinlines, SameFileNamedTwiceIsReadTwice) {
  std::string dir = testrun::scratch_dir();
  testrun::write_file(dir + "/f", "a\nb\n");
  auto r = testrun::run(kJoinlines, {"f", "f"}, "", dir);
  // Each name needs its own reading position. With a shared one, the second column could start at
  // b or find nothing left.
  EXPECT_EQ(r.out, crlf("a,a\nb,b\n"));
  EXPECT_EQ(r.status, 0);
}

TEST(Joinlines, OpensAnyNameAUserCanType) {
  // Nested folders make a relative path of 300 characters, past Windows's classic 260.
  const std::string folder(48, 'd');
  std::string deep;
  for (int i = 0; i < 5; i++) deep += folder + "/";
  // Five folders of 48 characters and a slash make 245, so 51 f's and the four characters of .csv
  // bring the path to 300.
  deep += std::string(300 - deep.size() - 4, 'f') + ".csv";
  ASSERT_EQ(deep.size(), 300u);
  const std::string dir = testrun::scratch_dir();
  const std::string absolute = dir + "/absolute.csv";
  const struct {
    const char* why;
    std::string name;       // as given to joinlines, in dir
    std::string file = "";  // the file it names, where that is not dir/name
  } cases[] = {
      {"Latin-1 accents", "donn\u00e9es_\u00e0_\u00fc.csv"},
      {"Greek", "\u03b1\u03b2\u03b3.csv"},
      {"Japanese", "\u65e5\u672c\u8a9e.csv"},
      {"an emoji, outside the Basic Multilingual Plane", "\U0001F600.csv"},
      {"spaces", "with  some spaces .csv"},
      {"a relative path of 300 characters", deep},
      {"an absolute path", testrun::windows() ? testrun::windows_path(absolute) : absolute,
       absolute},
  };
  std::string made = dir;
  // mkdir makes one level at a time, so the path grows by a folder in each pass and every parent
  // exists before its child.
  for (int i = 0; i < 5; i++) mkdir((made += "/" + folder).c_str(), 0755);
  testrun::write_file(dir + "/plain.csv", "1\n2\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // The file is written under the path this test can use, which for the absolute case under
    // Windows differs from the name given to the program.
    testrun::write_file(c.file.empty() ? dir + "/" + c.name : c.file, "a\nb\n");
    auto r = testrun::run(kJoinlines, {c.name, "plain.csv"}, "", dir);
    EXPECT_EQ(r.out, crlf("a,1\nb,2\n"));
    EXPECT_EQ(r.status, 0);
  }
}

TEST(Joinlines, UsageExitWithFewerThanTwoNames) {
  const std::string usage = crlf(kJoinlinesUsage);
  // The single name is one that can be opened, so the usage text comes from the number of names
  // and not from a failed open.
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"/dev/null"}}) {
    SCOPED_TRACE(args.size());
    auto r = testrun::run(kJoinlines, args, "x");
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 255);
  }
}

TEST(Joinlines, FailedOpenNamesTheFileAndReadsNothing) {
  std::string dir = testrun::scratch_dir();
  testrun::write_file(dir + "/a", "a\n");
  mkdir((dir + "/sub").c_str(), 0755);
  const struct {
    const char* why;
    std::vector<std::string> names;
    std::string want;
    std::string reason;  // on standard error
  } cases[] = {
      {"second of three missing", {"a", "missing", "a"}, "Open error for missing\n",
       "missing: " + testrun::reason("No such file or directory", "File not found.")},
      {"a directory", {"a", "sub"}, "Open error for sub\n",
       "sub: " + testrun::reason("Is a directory", "Access denied.")},
      // Expanded, the pattern would name a and sub, and the open of sub would fail.
      {"a wildcard is a name, not a pattern", {"*", "a"}, "Open error for *\n",
       "*: " + testrun::reason("No such file or directory", "Invalid name.")},
      {"a question mark too", {"a", "su?"}, "Open error for su?\n",
       "su?: " + testrun::reason("No such file or directory", "Invalid name.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto r = testrun::run(kJoinlines, c.names, "x", dir);
    // The line on standard output is all there is: even where a readable file comes first, nothing
    // of it is pasted. The reason goes to standard error only.
    EXPECT_EQ(r.out, crlf(c.want));
    EXPECT_EQ(r.err, "joinlines: cannot open " + c.reason + "\n");
    EXPECT_EQ(r.status, 255);
  }
}

TEST(Joinlines, FortySevenInputsAtMost) {
  std::string dir = testrun::scratch_dir();
  std::vector<std::string> names;
  std::string first, second;
  for (int i = 0; i < 48; i++) {
    names.push_back("f" + std::to_string(i));
    testrun::write_file(dir + "/" + names.back(), std::to_string(i) + "\nz\n");
    // The wanted records leave out the 48th file, since they belong to the second run, which has
    // 47 inputs: 0,1 and so on up to 46, then 47 z's.
    if (i < 47) {
      first += (i > 0 ? "," : "") + std::to_string(i);
      second += (i > 0 ? ",z" : "z");
    }
  }
  // All 48 files exist, so the failure at f47 can only come from the limit, and no record is
  // written before it.
  auto all = testrun::run(kJoinlines, names, "", dir);
  EXPECT_EQ(all.out, crlf("Open error for f47\n"));
  EXPECT_EQ(all.err, "joinlines: cannot open f47: at most 47 files can be open at once\n");
  EXPECT_EQ(all.status, 255);

  // Dropping the last name leaves exactly the largest number allowed.
  names.pop_back();
  auto r = testrun::run(kJoinlines, names, "", dir);
  EXPECT_EQ(r.out, crlf(first + "\n" + second + "\n"));
  EXPECT_EQ(r.status, 0);
}

TEST(Joinlines, FailedReadEndsThatInputAndIsReported) {
  // Reading this process file fails at once; the other input is pasted to its end.
  std::string dir = testrun::scratch_dir();
  testrun::write_file(dir + "/a", "a\nb\n");
  auto r = testrun::run(kJoinlines, {"a", "/proc/self/mem", "a"}, "", dir);
  // The failed input acts like an empty one, so its column stays empty in both records while its
  // neighbours go on to their ends.
  EXPECT_EQ(r.out, crlf("a,,a\nb,,b\n"));
  EXPECT_EQ(r.err, "joinlines: cannot read /proc/self/mem: " +
                       testrun::reason("Input/output error", "Not ready.") + "\n");
  // The status reports the failure even though the other inputs were pasted in full.
  EXPECT_EQ(r.status, 255);
}

}  // namespace
