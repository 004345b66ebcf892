// The options that come before the column numbers or file names, run as a user runs them.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "common/command/args.h"
#include "common/command/exits.h"
#include "common/stream/textin.h"
#include "common/walk/chunks.h"
#include "fuzz/model.h"
#include "gtest/gtest.h"
#include "run.h"

namespace {

using testrun::Result;

// The bytes with every CR taken out: what --lf writes where the default writes CR LF (the
// input's CRs never reach the output).
std::string without_crs(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

// Records of CSV with LFs, commas and doubled quotes inside quoted runs, CR LF line ends now
// and then, a NUL, and a field half as long again as the input buffer, about `size` bytes.
std::string quoted_records(std::size_t size) {
  std::mt19937 random(7);
  const char* pieces[] = {"a",    "bc", ",",  "\"x\ny\"",    "\"p,\"\"q\"\"\"",
                          "\r\n", "\n", "\n", "\"1\n2\n3\"", "z\0w"};
  std::string s;
  bool long_field = false;
  while (s.size() < size) {
    const std::size_t k = random() % std::size(pieces);
    s.append(pieces[k], k == std::size(pieces) - 1 ? 3 : std::char_traits<char>::length(pieces[k]));
    if (!long_field && s.size() > size / 2) {
      s += ",\"" + std::string(3 * textio::kBuffer / 2, 'L') + "\n\",";
      long_field = true;
    }
  }
  return s;
}

// The lines of every length with NULs and CRs, and a line longer than two buffers, with no LF
// at the end.
std::string plain_lines() {
  std::string s;
  for (const std::string& line : testrun::scan_lines()) s += line + "\n";
  return s + std::string(2 * textio::kBuffer + textio::kRead, 'x') + ",y\r\nlast,line";
}

// The stretch of the runs with four threads: small, so that an input of kThreadedFrom bytes or
// more (all but the tiny ones below) is walked by threads.
constexpr std::int64_t kStretch = 1024;
static_assert(kStretch >= textio::kLeastStretch);
constexpr std::size_t kThreadedFrom = textio::kThreadedFromStretches * kStretch;

// The environment of a run with four threads, while it lives.
class FourThreads {
 public:
  FourThreads() {
    setenv("CSVFILTERS_THREADS", "4", 1);
    setenv("CSVFILTERS_CHUNK", std::to_string(kStretch).c_str(), 1);
  }
  ~FourThreads() {
    unsetenv("CSVFILTERS_THREADS");
    unsetenv("CSVFILTERS_CHUNK");
  }
};

// A run of a filter over standard input, or of joinlines over the input twice.
Result run(const std::string& name, std::vector<std::string> args, const std::string& input) {
  if (name != "joinlines") return testrun::run(testrun::program(name), args, input);
  const std::string dir = testrun::scratch_dir();
  testrun::write_file(dir + "/a", input);
  testrun::write_file(dir + "/b", input.substr(input.size() / 3));
  args.insert(args.end(), {"a", "b"});
  return testrun::run(testrun::program(name), args, "", dir);
}

struct Filter {
  std::string name;
  std::vector<std::string> args;  // after the options
};

const Filter kFilters[] = {
    {"takefield", {"1"}},       {"takefield", {"0"}},       {"takefield", {"-1"}},
    {"flipfields", {"0", "2"}}, {"flipfields", {"1", "1"}}, {"joinlines", {}},
};

TEST(Options, LfWritesTheDefaultsBytesWithoutTheirCrs) {
  const std::string inputs[] = {plain_lines(), quoted_records(300000), "", "\n", "a,b"};
  for (const bool threads : {false, true}) {
    if (threads && !testrun::threads_run()) continue;
    for (const Filter& f : kFilters) {
      if (threads && f.name == "joinlines") continue;
      for (const std::vector<std::string>& options :
           std::vector<std::vector<std::string>>{{}, {"--quoted"}}) {
        for (std::size_t i = 0; i < std::size(inputs); i++) {
          SCOPED_TRACE(testing::Message() << f.name << " " << (options.empty() ? "" : "--quoted ")
                                          << "input " << i << (threads ? ", four threads" : ""));
          std::optional<FourThreads> set;
          if (threads) set.emplace();
          std::vector<std::string> plain = options;
          plain.insert(plain.end(), f.args.begin(), f.args.end());
          // Before or after --quoted: options come in any order.
          std::vector<std::string> lf = options;
          lf.insert(i % 2 == 0 ? lf.begin() : lf.end(), "--lf");
          lf.insert(lf.end(), f.args.begin(), f.args.end());
          const Result want = run(f.name, plain, inputs[i]);
          const Result got = run(f.name, lf, inputs[i]);
          set.reset();
          EXPECT_EQ(got.out, without_crs(want.out));
          EXPECT_EQ(got.err, want.err);
          EXPECT_EQ(got.status, want.status);
          if (!inputs[i].empty()) {
            EXPECT_NE(want.out.find("\r\n"), std::string::npos);
          }
        }
      }
    }
  }
}

// The bytes with every comma made `c`.
std::string with_separator(std::string s, char c) {
  std::replace(s.begin(), s.end(), ',', c);
  return s;
}

// The notes with the separator c named where they name the comma.
std::string noted_with(std::string err, char c) {
  const std::string commas = "; commas inside quotes";
  const std::string words = c == '\t' ? "TABs" : std::string{'\'', c, '\''};
  if (const auto at = err.find(commas); at != std::string::npos)
    err.replace(at, commas.size(), "; " + words + " inside quotes");
  return err;
}

TEST(Options, ASeparatorIsReadAndWrittenAsTheCommaIs) {
  const std::string inputs[] = {plain_lines(), quoted_records(300000), "a,b"};
  for (const char c : {';', '\t', 'x'}) {
    const std::string word = c == '\t' ? "--separator=tab" : std::string("--separator=") + c;
    for (const bool threads : {false, true}) {
      if (threads && !testrun::threads_run()) continue;
      for (const Filter& f : kFilters) {
        if (threads && f.name == "joinlines") continue;
        for (const bool quoted : {false, true}) {
          for (std::size_t i = 0; i < std::size(inputs); i++) {
            // The input must not hold the separator already.
            if (inputs[i].find(c) != std::string::npos) continue;
            SCOPED_TRACE(testing::Message() << f.name << " " << word << (quoted ? " --quoted" : "")
                                            << " input " << i << (threads ? ", four threads" : ""));
            std::optional<FourThreads> set;
            if (threads) set.emplace();
            std::vector<std::string> plain =
                quoted ? std::vector<std::string>{"--quoted"} : std::vector<std::string>{};
            std::vector<std::string> separated = plain;
            separated.insert(i % 2 == 0 ? separated.begin() : separated.end(), word);
            plain.insert(plain.end(), f.args.begin(), f.args.end());
            separated.insert(separated.end(), f.args.begin(), f.args.end());
            const Result want = run(f.name, plain, inputs[i]);
            const Result got = run(f.name, separated, with_separator(inputs[i], c));
            set.reset();
            EXPECT_EQ(got.out, with_separator(want.out, c));
            EXPECT_EQ(got.err, noted_with(want.err, c));
            EXPECT_EQ(got.status, want.status);
          }
        }
      }
    }
  }
}

TEST(Options, SeparatorsThatCannotBeOneAreRefusedBeforeAnythingIsRead) {
  const std::string refused[] = {"--separator=",   "--separator=;;",   "--separator=\n",
                                 "--separator=\r", "--separator=\x1a", "--separator=\"",
                                 "--separator=TAB"};
  for (const std::string& name : testrun::programs()) {
    for (const std::string& word : refused) {
      SCOPED_TRACE(name + " " + word);
      std::vector<std::string> args = {word, "1", "2"};
      const Result got = testrun::run(testrun::program(name), args, "a,b\n");
      EXPECT_EQ(got.out, "");
      EXPECT_EQ(got.err, name + ": \"" + word +
                             "\" is refused: a separator is one byte, not a line feed, CR, NUL, "
                             "Ctrl-Z or the double quote (--separator=tab gives a TAB)\n");
      EXPECT_EQ(got.status, 255);
      EXPECT_EQ(got.taken, 0);
    }
  }
}

// The records of an output with LF line ends, whose fields may hold LFs inside quotes.
std::vector<std::string> records_of(const std::string& out) {
  std::vector<std::string> records;
  std::string r;
  bool in_run = false;
  for (const char c : out) {
    if (c == '"') in_run = !in_run;
    if (c == '\n' && !in_run) {
      records.push_back(r);
      r.clear();
    } else {
      r += c;
    }
  }
  return records;
}

TEST(Options, UnquoteWritesEachFieldsValue) {
  struct Row {
    const char* why;
    std::string in;
    std::string want;  // with LF line ends
  };
  const std::string long_quotes = testrun::repeat("ab\"\"", textio::kBuffer / 2);
  const std::string long_value = testrun::repeat("ab\"", textio::kBuffer / 2);
  const Row rows[] = {
      {"bare", "a,b\n", "b\n"},
      {"quoted", "a,\"b c\"\n", "b c\n"},
      {"a comma inside", "a,\"b,c\",d\n", "b,c\n"},
      {"doubled quotes", "a,\"say \"\"hi\"\"\"\n", "say \"hi\"\n"},
      {"empty quoted", "a,\"\"\n", "\n"},
      {"a quote alone, doubled", "a,\"\"\"\"\n", "\"\n"},
      {"a run inside a field", "a,ab\"c,d\"e\n", "abc,de\n"},
      {"a line feed inside", "a,\"x\ny\"\n", "x\ny\n"},
      {"longer than a view", "a,\"" + std::string(70, 'v') + "\"\n", std::string(70, 'v') + "\n"},
      {"a quote inside, long", "a,\"" + std::string(60, 'v') + "\"\"w\"\n",
       std::string(60, 'v') + "\"w\n"},
      {"never closed", "a,\"b\n", "b\n"},
      // Longer than the input buffer, so read in parts: with field 0 one byte longer each
      // time, the parts' edges fall at every place of the doubled quotes.
      {"a long field", "a,\"" + long_quotes + "\",c\n", long_value + "\n"},
      {"and its edge a byte on", "ab,\"" + long_quotes + "\",c\n", long_value + "\n"},
      {"two bytes on", "abc,\"" + long_quotes + "\",c\n", long_value + "\n"},
      {"three bytes on", "abcd,\"" + long_quotes + "\",c\n", long_value + "\n"},
      {"no such field", "a\n\"b\"\n", "\n\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    const Result lf = testrun::run(testrun::program("takefield"), {"--unquote", "--lf", "1"}, r.in);
    EXPECT_EQ(lf.out, r.want);
    const Result crlf = testrun::run(testrun::program("takefield"), {"--unquote", "1"}, r.in);
    EXPECT_EQ(crlf.out, testrun::crlf(r.want));
  }
}

TEST(Options, UnquoteGivesTheValuesOfWhatQuotedWrites) {
  const std::string inputs[] = {quoted_records(300000), plain_lines()};
  for (const bool threads : {false, true}) {
    if (threads && !testrun::threads_run()) continue;
    for (const std::string column : {"0", "1", "2"}) {
      for (std::size_t i = 0; i < std::size(inputs); i++) {
        SCOPED_TRACE(testing::Message() << "column " << column << ", input " << i
                                        << (threads ? ", four threads" : ""));
        std::optional<FourThreads> set;
        if (threads) set.emplace();
        const Result quoted =
            testrun::run(testrun::program("takefield"), {"--quoted", "--lf", column}, inputs[i]);
        const Result got =
            testrun::run(testrun::program("takefield"), {"--lf", "--unquote", column}, inputs[i]);
        const Result crlf =
            testrun::run(testrun::program("takefield"), {"--unquote", column}, inputs[i]);
        std::string want;
        for (const std::string& r : records_of(quoted.out)) want += model::value(r) + "\n";
        EXPECT_EQ(got.out, want);
        EXPECT_EQ(crlf.out, testrun::crlf(want));
        EXPECT_EQ(got.err, quoted.err);
        EXPECT_EQ(got.status, quoted.status);
      }
    }
  }
}

TEST(Options, UnquoteIsRefusedByTheProgramsThatWriteCsv) {
  for (const std::string& name : testrun::programs()) {
    if (name == "takefield") continue;
    SCOPED_TRACE(name);
    const Result got = testrun::run(testrun::program(name), {"--unquote", "0", "1"}, "a,b\n");
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, name + ": \"--unquote\" is refused: " + name +
                           " writes CSV, which keeps the quotes of its fields (takefield "
                           "--unquote writes a field's value)\n");
    EXPECT_EQ(got.status, 255);
    EXPECT_EQ(got.taken, 0);
  }
}

TEST(Options, TextsAndMessagesKeepCrLf) {
  for (const std::string& name : testrun::programs()) {
    SCOPED_TRACE(name);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"--version"}, {}}) {
      std::vector<std::string> lf = {"--lf", "--quoted"};
      lf.insert(lf.end(), args.begin(), args.end());
      const Result want = testrun::run(testrun::program(name), args, "\n");
      const Result got = testrun::run(testrun::program(name), lf, "\n");
      EXPECT_EQ(got.out, want.out);
      EXPECT_EQ(got.status, want.status);
      EXPECT_NE(got.out.find("\r\n"), std::string::npos);
    }
  }
}

// A program's words read as a user gave them, on the input "a,b": its output and its notes,
// status 0.
struct NotedRow {
  std::string name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
};

void expect_noted(std::span<const NotedRow> rows) {
  for (const NotedRow& r : rows) {
    SCOPED_TRACE(r.name + " " + r.args[0] + " " + r.args.back());
    const Result got = testrun::run(testrun::program(r.name), r.args, "a,b\n");
    EXPECT_EQ(got.out, testrun::crlf(r.out));
    EXPECT_EQ(got.err, r.err);
    EXPECT_EQ(got.status, 0);
  }
}

TEST(Options, AnOptionAfterTheColumnsIsNotedAsOneThatComesFirst) {
  const NotedRow rows[] = {
      {"takefield",
       {"1", "--quoted"},
       "b\n",
       "takefield: \"--quoted\" must come first, before the column numbers\n"},
      {"flipfields",
       {"0", "1", "--lf"},
       "b,a\n",
       "flipfields: \"--lf\" must come first, before the column numbers\n"},
      {"takefield",
       {"1", "--separator=;"},
       "b\n",
       "takefield: \"--separator=;\" must come first, before the column numbers\n"},
      // Not of an option's form: a column number, read as today.
      {"takefield",
       {"-lf", "1"},
       "a\n",
       "takefield: \"-lf\" is read as column 0\n"
       "takefield: ignoring \"1\": input is read from standard input\n"},
  };
  expect_noted(rows);
}

// Every option of the table, with the value its help names where it takes one, is noted the
// same way after the columns: as one that comes first, read neither as a column nor as an
// option; so is one without its value, which would be refused in front.
TEST(Options, AnOptionAfterTheColumnsIsNotedForEveryRowOfTheTable) {
  for (const csv::OptionRow& row : csv::kOptionRows) {
    std::string word(row.name);
    if (!row.value.empty()) word += "=" + std::string(row.value);
    for (const std::string& shown :
         {word, row.value.empty() ? word : std::string(row.name) + "="}) {
      SCOPED_TRACE(shown);
      const Result take = testrun::run(testrun::program("takefield"), {"1", shown}, "a,b\n");
      EXPECT_EQ(take.out, testrun::crlf("b\n"));
      EXPECT_EQ(take.err,
                "takefield: \"" + shown + "\" must come first, before the column numbers\n");
      EXPECT_EQ(take.status, 0);
      const Result flip = testrun::run(testrun::program("flipfields"), {"0", "1", shown}, "a,b\n");
      EXPECT_EQ(flip.out, testrun::crlf("b,a\n"));
      EXPECT_EQ(flip.err,
                "flipfields: \"" + shown + "\" must come first, before the column numbers\n");
      EXPECT_EQ(flip.status, 0);
    }
  }
}

// What a refused misspelt option lists: the options that the program takes.
std::string options_of(const std::string& name) {
  const std::string help = testrun::windows() ? "--help (or /?), --version" : "--help, --version";
  if (name == "takefield") return "--quoted, --lf, --separator=C, --unquote, --header, " + help;
  if (name == "flipfields") return "--quoted, --lf, --separator=C, --header, " + help;
  return "--quoted, --lf, --separator=C, " + help;
}

TEST(Options, AFirstWordOfTheFormOfAnOptionThatNamesNoneIsRefused) {
  struct Row {
    std::string name;
    std::vector<std::string> args;
    std::string err;  // after "NAME: "; empty for the list of the program's options
  };
  const Row rows[] = {
      {"takefield", {"--qouted", "1"}, ""},
      {"takefield", {"--sep=;", "1"}, ""},
      {"takefield", {"--LF", "1"}, ""},
      {"takefield", {"--quoted=yes", "1"}, ""},
      {"takefield", {"--separatorx", "1"}, ""},
      {"takefield", {"--quoted", "--Header", "x"}, ""},
      // Fewer words than the program takes: refused all the same, with no wait for a key.
      {"flipfields", {"--qouted", "1"}, ""},
      {"flipfields", {"--header", "--nmae", "id"}, ""},
      {"joinlines", {"--qouted", "a", "b"}, ""},
      // Its value as the next word: the form, with that value where it can be one.
      {"takefield",
       {"--separator", ";", "1"},
       "\"--separator\" takes its value after \"=\", in the same word: --separator=;"},
      {"flipfields",
       {"--separator", "tab", "0", "1"},
       "\"--separator\" takes its value after \"=\", in the same word: --separator=tab"},
      {"joinlines",
       {"--separator", "ab", "a", "b"},
       "\"--separator\" takes its value after \"=\", in the same word: --separator=C"},
      {"takefield",
       {"--separator"},
       "\"--separator\" takes its value after \"=\", in the same word: --separator=C"},
  };
  for (const bool threads : {false, true}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(r.name + " " + r.args[0] + " " + r.args.back() +
                   (threads ? ", four threads" : ""));
      std::optional<FourThreads> set;
      if (threads) set.emplace();
      const Result got =
          testrun::run(testrun::program(r.name), r.args, threads ? plain_lines() : "a,b\n");
      std::string word = r.args[0] == "--quoted" || r.args[0] == "--header" ? r.args[1] : r.args[0];
      const std::string want = r.err.empty() ? "\"" + word + "\" is not an option; " + r.name +
                                                   " takes " + options_of(r.name)
                                             : r.err;
      EXPECT_EQ(got.err, r.name + ": " + want + "\n");
      EXPECT_EQ(got.out, "");
      EXPECT_EQ(got.status, 255);
      EXPECT_EQ(got.taken, 0);
    }
  }
}

TEST(Options, OtherWordsKeepTheColumnRule) {
  const NotedRow rows[] = {
      {"takefield", {"-quoted"}, "a\n", "takefield: \"-quoted\" is read as column 0\n"},
      {"takefield", {"---lf"}, "a\n", "takefield: \"---lf\" is read as column 0\n"},
      {"takefield", {"--1"}, "a\n", "takefield: \"--1\" is read as column 0\n"},
      {"takefield", {"-f3"}, "a\n", "takefield: \"-f3\" is read as column 0\n"},
      {"takefield",
       {"3x"},
       "\n",
       "takefield: \"3x\" is read as column 3\n"
       "takefield: no line had column 3 (columns count from 0)\n"},
      // Only the first word is held to the options' form.
      {"flipfields", {"1", "--qouted"}, "b,a\n", "flipfields: \"--qouted\" is read as column 0\n"},
      {"takefield",
       {"1", "--qouted"},
       "b\n",
       "takefield: ignoring \"--qouted\": input is read from standard input\n"},
  };
  expect_noted(rows);
}

// A first line that names columns, then the data: the name "na,me" is one field, as --header
// reads it as CSV; "x" comes twice, and the line ends with CR LF.
const std::string kNames = "id,\"na,me\",x,\"q\"\"t\",x\r\n";

TEST(Options, HeaderGivesTheNamedColumnsOfTheFirstLine) {
  // --header reads as --quoted does, whether that is given too (`quoted`) or not.
  struct Row {
    std::string name;
    bool quoted;
    std::vector<std::string> names;
    std::vector<std::string> columns;  // what the names stand for
  };
  const Row rows[] = {
      {"takefield", false, {"id"}, {"0"}},
      {"takefield", false, {"na,me"}, {"1"}},
      {"takefield", false, {"x"}, {"2"}},  // the first of two
      {"takefield", true, {"na,me"}, {"1"}},
      {"takefield", true, {"q\"t"}, {"3"}},
      {"flipfields", false, {"x", "id"}, {"2", "0"}},
      {"flipfields", true, {"id", "na,me"}, {"0", "1"}},
      {"flipfields", true, {"x", "x"}, {"2", "2"}},
  };
  // A first line longer than the input buffer, read in parts from a pipe too.
  constexpr int kLongNames = textio::kBuffer / 2;
  const std::string long_names = testrun::repeat("abc,", kLongNames) + "last\n";
  const std::string inputs[] = {kNames + plain_lines(), kNames + quoted_records(300000), kNames,
                                long_names + "1,2\n"};
  for (const bool threads : {false, true}) {
    if (threads && !testrun::threads_run()) continue;
    for (const bool piped : {false, true}) {
      for (const Row& r : rows) {
        for (std::size_t i = 0; i < std::size(inputs); i++) {
          std::vector<std::string> names = r.names, columns = r.columns;
          if (i == 3) {
            names.assign(names.size(), "last");
            columns.assign(columns.size(), std::to_string(kLongNames));
          }
          SCOPED_TRACE(testing::Message()
                       << r.name << (r.quoted ? " --quoted" : "") << " " << names[0] << ", input "
                       << i << (piped ? ", a pipe" : ", a file")
                       << (threads ? ", four threads" : ""));
          std::optional<FourThreads> set;
          if (threads) set.emplace();
          std::vector<std::string> by_number = {"--quoted"}, by_name = {"--header"};
          if (r.quoted) by_name.insert(i % 2 == 0 ? by_name.begin() : by_name.end(), "--quoted");
          by_number.insert(by_number.end(), columns.begin(), columns.end());
          by_name.insert(by_name.end(), names.begin(), names.end());
          const std::string program = testrun::program(r.name);
          const Result want = testrun::run(program, by_number, inputs[i]);
          const Result got = piped ? testrun::run_piped(program, by_name, inputs[i])
                                   : testrun::run(program, by_name, inputs[i]);
          set.reset();
          EXPECT_TRUE(got.out == want.out) << got.out.size() << " bytes, " << want.out.size();
          EXPECT_EQ(got.err, want.err);
          EXPECT_EQ(got.status, want.status);
        }
      }
    }
  }
}

// Each name is compared with the whole value of each field: not with a start or an end of it,
// and without a limit on the field's length (a field may be longer than every name, its
// quotes making its bytes longer than its value, and a part of a long line may end inside it).
TEST(Options, HeaderComparesEachWholeValue) {
  struct Row {
    std::string name;
    bool quoted;
    std::string first;  // the first line
    std::vector<std::string> names;
    std::vector<std::string> columns;
  };
  // The field after this starts 3 bytes before the end of the first part of the line, and
  // the doubled quote of "a""b" stands on each side of that end.
  const std::string to_part_end = std::string(textio::kBuffer - 4, 'y') + ",";
  const Row rows[] = {
      {"takefield", false, "name,nam,na\n", {"na"}, {"2"}},
      {"takefield", false, "n,na,nam\n", {"nam"}, {"2"}},
      {"takefield", false, "a,,b\n", {""}, {"1"}},
      // The longest name and one more byte: "abcde" is no "abcd".
      {"flipfields", false, "a,abcde,ab,abcd\n", {"abcd", "ab"}, {"3", "2"}},
      {"takefield", true, "\"ab\"\"\",ab\n", {"ab"}, {"1"}},
      {"takefield", true, "\"ab\"\"\",ab\n", {"ab\""}, {"0"}},
      {"takefield", true, "\"a\"\"\"\"\"\"b\",a\"\"\"b\n", {"a\"\"\"b"}, {"0"}},
      {"takefield", true, "x,a\"b,c\"d,ab,cd\n", {"ab,cd"}, {"1"}},
      {"takefield",
       false,
       std::string(50, 'a') + "," + std::string(70, 'b') + ",b\n",
       {std::string(70, 'b')},
       {"1"}},
      {"takefield", true, to_part_end + "\"a\"\"b\",x\n", {"a\"b"}, {"1"}},
      {"takefield", false, to_part_end + "\"a\"\"b\"\"\",x\n", {"a\"b\""}, {"1"}},
      {"flipfields", true, to_part_end + "\"a\"\"b\"c,\"a\"\"b\"\n", {"a\"bc", "a\"b"}, {"1", "2"}},
  };
  for (const bool piped : {false, true}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message()
                   << r.name << (r.quoted ? " --quoted " : " ") << r.names[0] << ", first line of "
                   << r.first.size() << " bytes" << (piped ? ", a pipe" : ", a file"));
      std::vector<std::string> by_number = {"--quoted"}, by_name = {"--header"};
      if (r.quoted) by_name.push_back("--quoted");
      by_number.insert(by_number.end(), r.columns.begin(), r.columns.end());
      by_name.insert(by_name.end(), r.names.begin(), r.names.end());
      const std::string program = testrun::program(r.name);
      const std::string in = r.first + "1,2,3,4\n";
      const Result want = testrun::run(program, by_number, in);
      const Result got =
          piped ? testrun::run_piped(program, by_name, in) : testrun::run(program, by_name, in);
      EXPECT_EQ(want.status, 0);
      EXPECT_TRUE(got.out == want.out) << got.err;
      EXPECT_EQ(got.err, want.err);
      EXPECT_EQ(got.status, want.status);
    }
  }
}

TEST(Options, HeaderWithANameTheFirstLineLacksWritesNothing) {
  const std::string kNamesAre = ", whose names are \"id\", \"na,me\", \"x\", \"q\"t\" and \"x\"\n";
  struct Row {
    std::string name;
    std::vector<std::string> args;
    std::string in;
    std::string err;
  };
  const Row rows[] = {
      {"takefield",
       {"--header", "nope"},
       kNames + "1,2\n",
       "takefield: no column is named \"nope\" in the first line" + kNamesAre},
      // A name's quotes are taken away, as the field's are; and no name is a column number.
      {"takefield",
       {"--header", "\"na"},
       kNames,
       "takefield: no column is named \"\"na\" in the first line" + kNamesAre},
      {"takefield",
       {"--header", "0"},
       kNames,
       "takefield: no column is named \"0\" in the first line" + kNamesAre},
      {"flipfields",
       {"--quoted", "--header", "a", "b"},
       kNames,
       "flipfields: no column is named \"a\" in the first line" + kNamesAre +
           "flipfields: no column is named \"b\" in the first line" + kNamesAre},
      {"flipfields",
       {"--header", "id", "x"},
       "",
       "flipfields: no column is named \"id\": the input is empty\n"
       "flipfields: no column is named \"x\": the input is empty\n"},
      // A NUL ends the line's text, and with it its last name.
      {"takefield",
       {"--header", "x"},
       std::string("id,\0x\n", 6),
       "takefield: no column is named \"x\" in the first line, whose names are \"id\" and \"\"; "
       "it holds NULs, as UTF-16 text does: convert the text first, with iconv -f UTF-16 -t "
       "UTF-8\n"},
  };
  for (const Row& r : rows) {
    for (const bool piped : {false, true}) {
      SCOPED_TRACE(r.name + " " + r.args[1] + (piped ? ", a pipe" : ", a file"));
      const std::string program = testrun::program(r.name);
      const Result got =
          piped ? testrun::run_piped(program, r.args, r.in) : testrun::run(program, r.args, r.in);
      EXPECT_EQ(got.out, "");
      EXPECT_EQ(got.err, r.err);
      EXPECT_EQ(got.status, 255);
    }
  }
}

// A miss lists the first line's first names, as read (quotes taken away, a byte that would
// break the message's line as '?'), and the likely cause where the line's bytes show one.
TEST(Options, HeaderMissSaysTheNamesAndTheLikelyCause) {
  const std::string kIconv = ": convert the text first, with iconv -f UTF-16 -t UTF-8";
  struct Row {
    std::string why;
    std::vector<std::string> options;  // before --header Title
    std::string in;
    std::string said;  // after "no column is named "Title" in the first line"
  };
  const Row rows[] = {
      {"a semicolon export",
       {},
       "title;year\r\nA;1\r\n",
       ", whose names are \"title;year\"; it holds no \",\" but holds \";\": give "
       "--separator=\";\""},
      {"a TAB export",
       {},
       "title\tyear\n",
       ", whose names are \"title?year\"; it holds no \",\" "
       "but holds TABs: give --separator=tab"},
      {"a comma file read with TABs",
       {"--separator=tab"},
       "title,year\n",
       ", whose names are \"title,year\"; it holds no TAB but holds \",\": give --separator=\",\""},
      {"a semicolon inside a field of several",
       {},
       "a;b,c\n",
       ", whose names are \"a;b\" and \"c\""},
      {"UTF-16 with its mark",
       {},
       std::string("\xFF\xFEt\0i\0\n\0", 8),
       ", whose names are \"\xFF\xFEt\"; it starts with a UTF-16 byte-order mark" + kIconv},
      {"UTF-16 big-endian without one",
       {},
       std::string("\0t\0i\0\n", 6),
       ", whose names are \"\"; it holds NULs, as UTF-16 text does" + kIconv},
      {"a second UTF-8 mark",
       {"--quoted"},
       "\xEF\xBB\xBF\xEF\xBB\xBFTitle,b\n",
       ", whose names are \"\xEF\xBB\xBFTitle\" and \"b\"; the first starts with a UTF-8 "
       "byte-order mark (EF BB BF)"},
      {"more names than are shown, one cut",
       {},
       "a,\"b\"\"\",c,d," + std::string(30, 'e') + ",f,g\n",
       ", whose names are \"a\", \"b\"\", \"c\", \"d\", \"" + std::string(24, 'e') +
           "...\" and 2 more"},
      {"a quoted name with a line feed",
       {},
       "\"a\r\nb\",c\n",
       ", whose names are \"a?b\" and \"c\""},
  };
  for (const Row& r : rows) {
    for (const bool piped : {false, true}) {
      SCOPED_TRACE(r.why + (piped ? ", a pipe" : ", a file"));
      std::vector<std::string> args = r.options;
      args.insert(args.end(), {"--header", "Title"});
      const std::string program = testrun::program("takefield");
      const Result got =
          piped ? testrun::run_piped(program, args, r.in) : testrun::run(program, args, r.in);
      EXPECT_EQ(got.out, "");
      EXPECT_EQ(got.err,
                "takefield: no column is named \"Title\" in the first line" + r.said + "\n");
      EXPECT_EQ(got.status, 255);
    }
  }
}

// A UTF-8 byte-order mark at the data's start is no byte of the first field in a CSV reading:
// each program writes what it writes of the data without it. The plain reading keeps it, and
// a mark anywhere else (here at the start of every later line, so of later chunks) is data.
TEST(Options, ByteOrderMarkAtTheStartIsNoPartOfTheFirstField) {
  const std::string kMark = "\xEF\xBB\xBF";
  std::string body = "Title,Year\r\n";
  while (body.size() < 2 * kThreadedFrom)
    body += kMark + "\"x, \"\"y\"\"\"," + std::to_string(body.size()) + "\r\nplain,2\r\n";
  const std::string in = kMark + body;
  const std::vector<std::vector<std::string>> rows = {
      {"takefield", "--quoted", "0"},       {"takefield", "--unquote", "0"},
      {"takefield", "--header", "Title"},   {"takefield", "--header", "--unquote", "Year"},
      {"flipfields", "--quoted", "0", "1"}, {"flipfields", "--header", "Year", "Title"},
      {"joinlines", "--quoted", "a", "b"},
  };
  // A program and its arguments over the input; joinlines reads it as both its files.
  auto run_on = [](const std::vector<std::string>& row, const std::string& input, bool piped) {
    const std::string program = testrun::program(row[0]);
    const std::vector<std::string> args(row.begin() + 1, row.end());
    if (row[0] == "joinlines") {
      const std::string dir = testrun::scratch_dir();
      testrun::write_file(dir + "/a", input);
      testrun::write_file(dir + "/b", input);
      return testrun::run(program, args, "", dir);
    }
    return piped ? testrun::run_piped(program, args, input) : testrun::run(program, args, input);
  };
  for (const bool threads : {false, true}) {
    if (threads && !testrun::threads_run()) continue;
    for (const bool piped : {false, true}) {
      for (const std::vector<std::string>& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row[0] << " " << row[1] << " " << row[2]
                     << (piped ? ", a pipe" : ", a file") << (threads ? ", four threads" : ""));
        std::optional<FourThreads> set;
        if (threads) set.emplace();
        const Result want = run_on(row, body, false);
        const Result got = run_on(row, in, piped);
        set.reset();
        EXPECT_EQ(want.status, 0);
        EXPECT_TRUE(got.out == want.out) << got.out.substr(0, 40);
        EXPECT_EQ(got.err, want.err);
        EXPECT_EQ(got.status, want.status);
      }
    }
  }
  // By the plain rule the mark is a byte of the first field, as it was.
  const Result plain = testrun::run(testrun::program("takefield"), {"0"}, in);
  EXPECT_EQ(plain.out.substr(0, 10), kMark + "Title\r\n");
}

TEST(Options, HeaderReadsAQuotedFirstRecordWhole) {
  // The first record starts inside a quoted run that holds an LF.
  const std::string in = "\"a\nb\",c\nx,y\n";
  for (const bool piped : {false, true}) {
    SCOPED_TRACE(piped ? "a pipe" : "a file");
    const std::string program = testrun::program("takefield");
    for (const auto& [name, want] : {std::pair<std::string, std::string>{"c", "c\r\ny\r\n"},
                                     {"a\nb", "\"a\r\nb\"\r\nx\r\n"}}) {
      const std::vector<std::string> args = {"--quoted", "--header", name};
      const Result got =
          piped ? testrun::run_piped(program, args, in) : testrun::run(program, args, in);
      EXPECT_EQ(got.out, want);
      EXPECT_EQ(got.status, 0);
    }
  }
}

#ifdef CSV_SANITIZE
TEST(Options, HeaderOutOfMemoryKeepingAPipesFirstLineWritesNothing) {
  // The pipe's first line is kept for the walk after the look at its names; the sanitizer's
  // allocator is told to refuse more than 2 MiB, which a stream's room is under, so the kept
  // bytes of a 5 MB line cannot fit.
  setenv("ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=2", 1);
  const Result got = testrun::run_piped(testrun::program("takefield"), {"--header", "a"},
                                        "a," + std::string(5000000, 'x') + "\n1,2\n");
  unsetenv("ASAN_OPTIONS");
  EXPECT_EQ(got.out, "");
  // The sanitizer adds a warning of its own before the program's message.
  EXPECT_TRUE(got.err.ends_with("\ntakefield: out of memory\n")) << got.err;
  EXPECT_EQ(got.status, 255);
}
#endif

TEST(Options, HeaderReadsAFileFromItsPosition) {
  // The first line is the one at the file's position, which the walk then reads on from: it
  // is not moved by the look at the names.
  const int in = testrun::memfd_with("skipped\na,b\n1,2\n");
  lseek(in, 8, SEEK_SET);
  const int out = testrun::memfd_with("");
  const int status = testrun::wait_status(
      testrun::spawn(testrun::program("takefield"), {"--header", "b"}, in, out, -1));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(testrun::slurp(out), "b\r\n2\r\n");
  EXPECT_EQ(lseek(in, 0, SEEK_CUR), 16);
  close(in);
  close(out);
}

TEST(Options, JoinlinesRefusesHeader) {
  const Result got = testrun::run(testrun::program("joinlines"), {"--header", "a", "b"}, "");
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err,
            "joinlines: \"--header\" is refused: joinlines takes file names, not columns "
            "(takefield and flipfields take --header)\n");
  EXPECT_EQ(got.status, 255);
}

TEST(Options, NotesWhereASilentWrongAnswerIsLikely) {
  // The line that calls for a note comes after kFiller others (more bytes than make the walk
  // threaded), in a late chunk.
  constexpr int kFiller = kThreadedFrom / 6 + 1000;
  static_assert(6 * kFiller > kThreadedFrom);
  const std::string filler = testrun::repeat("a,b,c\n", kFiller);
  // A NUL directly before an LF cuts off nothing but itself: no note for the first.
  const std::string nul = std::string("a\0\n", 3) + filler + std::string("x,\0y\n", 5) + filler;
  const std::string inner = filler + "5'10\",6'2\",x\n" + filler;
  const std::string nul_late = testrun::nul_note(kFiller + 2);
  // A line longer than the input buffer, whose column 1 comes in its second part; and lines
  // whose first part (the buffer's length) ends with a NUL, before the LF or before more text.
  const std::string long_line = std::string(textio::kBuffer + textio::kRead, 'x') + ",y\n";
  const std::string part_nul = std::string(textio::kBuffer - 1, 'x') + '\0';
  const std::string nul_lf = part_nul + "\n", nul_text = part_nul + "y\n";
  const std::string nul_crlf = part_nul + "\r\nz\r\n";
  // A NUL before an LF inside a quoted run cuts the rest of the record off.
  const std::string nul_in_run = std::string("id,name\n7,\"ann\0\nlee\",x\n", 22);
  // Lines after a Ctrl-Z (in a late chunk of a threaded walk) are no lines of the input.
  const std::string ctrl_z =
      testrun::repeat("1\n", 100) + "\x1a\n" + testrun::repeat("a,b,c,d,e,f\n", kFiller);
  const std::string only_after_ctrl_z = "\x1a\n" + filler;
  // A first line about as long as a view of the comma bitmap, column 1 in it only where it
  // ends with a comma, after fewer or more bytes than a view sees; then lines of one field.
  const std::string ones = testrun::repeat("1\n", 3 * kFiller);
  const std::string short_comma = std::string(56, 'x') + ",\n" + ones;
  const std::string view_comma = std::string(57, 'x') + ",\n" + ones;
  const std::string no_comma = std::string(58, 'x') + "\n" + std::string(57, 'x') + "\n" + ones;
  // The same lines of one field, then a line of two views whose column 1 starts in the second.
  const std::string ones_then_two_views = ones + std::string(70, 'x') + ",y\n";
  // The same lines of one field, then a long line whose column 1 is in its second part: in a
  // late chunk, the only line that has the column.
  const std::string ones_then_long = ones + long_line;
  struct Row {
    std::string name;
    std::vector<std::string> args;
    const std::string& in;
    std::string plain;   // the notes, each after "NAME: ", LF between them
    std::string quoted;  // with --quoted
  };
  const Row rows[] = {
      {"takefield", {"1"}, nul, nul_late, nul_late},
      {"flipfields", {"0", "1"}, nul, nul_late, nul_late},
      {"joinlines", {}, nul, "in: " + nul_late, "in: " + nul_late},
      // Three fields to other CSV readers, two to a quoted reading; the plain one has no run.
      {"takefield", {"1"}, inner, "", testrun::inner_quote_note(kFiller + 1)},
      {"flipfields", {"0", "1"}, inner, "", testrun::inner_quote_note(kFiller + 1)},
      // joinlines writes records whole: how a quote splits fields is not its concern.
      {"joinlines", {}, inner, "", ""},
      {"takefield", {"7"}, filler, testrun::no_column_note(7), testrun::no_column_note(7)},
      {"takefield", {"-1"}, filler, testrun::no_column_note(-1), testrun::no_column_note(-1)},
      {"takefield", {"2"}, filler, "", ""},
      {"flipfields", {"-1", "2"}, filler, testrun::no_column_note(-1), testrun::no_column_note(-1)},
      {"flipfields", {"9", "1"}, filler, testrun::no_column_note(9), testrun::no_column_note(9)},
      {"flipfields", {"2", "2"}, filler, "", ""},
      {"takefield", {"1"}, long_line, "", ""},
      {"takefield", {"2"}, long_line, testrun::no_column_note(2), testrun::no_column_note(2)},
      {"takefield", {"0"}, nul_lf, "", ""},
      {"takefield", {"0"}, nul_text, testrun::nul_note(1), testrun::nul_note(1)},
      {"takefield", {"0"}, nul_crlf, "", ""},
      {"takefield", {"1"}, nul_in_run, testrun::plain_quote_note(2), testrun::nul_note(2)},
      {"takefield", {"5"}, ctrl_z, testrun::no_column_note(5), testrun::no_column_note(5)},
      {"flipfields", {"0", "5"}, ctrl_z, testrun::no_column_note(5), testrun::no_column_note(5)},
      {"takefield", {"-1"}, only_after_ctrl_z, "", ""},
      {"takefield", {"1"}, ones_then_long, "", ""},
      {"takefield", {"2"}, ones_then_long, testrun::no_column_note(2), testrun::no_column_note(2)},
      {"flipfields", {"0", "1"}, ones_then_long, "", ""},
      {"flipfields", {"1", "1"}, ones_then_long, "", ""},
      {"flipfields",
       {"2", "2"},
       ones_then_long,
       testrun::no_column_note(2),
       testrun::no_column_note(2)},
      {"flipfields",
       {"-1", "1"},
       ones_then_long,
       testrun::no_column_note(-1),
       testrun::no_column_note(-1)},
      {"takefield", {"1"}, ones_then_two_views, "", ""},
      {"takefield",
       {"2"},
       ones_then_two_views,
       testrun::no_column_note(2),
       testrun::no_column_note(2)},
      {"takefield", {"1"}, short_comma, "", ""},
      {"flipfields", {"0", "1"}, short_comma, "", ""},
      {"takefield", {"1"}, view_comma, "", ""},
      {"flipfields", {"0", "1"}, view_comma, "", ""},
      {"takefield", {"1"}, no_comma, testrun::no_column_note(1), testrun::no_column_note(1)},
      {"flipfields", {"0", "1"}, no_comma, testrun::no_column_note(1), testrun::no_column_note(1)},
      // No line, no note.
      {"takefield", {"7"}, "", "", ""},
  };
  const std::string dir = testrun::scratch_dir();
  testrun::write_file(dir + "/empty", "");
  for (const bool threads : {false, true}) {
    if (threads && !testrun::threads_run()) continue;
    for (const Row& r : rows) {
      if (threads && r.name == "joinlines") continue;
      for (const bool quoted : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << r.name << (quoted ? " --quoted " : " ") << (r.args.empty() ? "" : r.args[0])
                     << ", " << r.in.size() << " bytes" << (threads ? ", four threads" : ""));
        std::optional<FourThreads> set;
        if (threads) set.emplace();
        std::vector<std::string> args = r.args;
        if (quoted) args.insert(args.begin(), "--quoted");
        Result got;
        if (r.name == "joinlines") {
          testrun::write_file(dir + "/in", r.in);
          args.insert(args.end(), {"in", "empty"});
          got = testrun::run(testrun::program(r.name), args, "", dir);
        } else {
          got = testrun::run(testrun::program(r.name), args, r.in);
        }
        set.reset();
        EXPECT_EQ(got.err, testrun::notes(r.name, quoted ? r.quoted : r.plain));
        EXPECT_EQ(got.status, 0);
      }
    }
  }
}

TEST(Options, ThePlainQuoteNoteNamesItsLineAndSeparator) {
  // The line that begins a field with a quote comes after kFiller others, in a late chunk.
  constexpr int kFiller = kThreadedFrom / 6 + 1000;
  const std::string filler = testrun::repeat("a,b,c\n", kFiller);
  const std::string late = filler + "\"x,y\",z\n" + filler;
  // A line longer than the input buffer: its second part, and the line after it.
  const std::string long_x(textio::kBuffer + textio::kRead, 'x');
  struct Row {
    std::vector<std::string> args;
    std::string in;
    std::string note;  // after "takefield: " or "flipfields: ", or empty
  };
  const Row rows[] = {
      {{}, "\"a,b\",c\n", testrun::plain_quote_note(1)},
      {{}, "x,y\r\nz,\"a\"\r\n", testrun::plain_quote_note(2)},
      {{}, late, testrun::plain_quote_note(kFiller + 1)},
      {{}, long_x + ",\"y\n", testrun::plain_quote_note(1)},
      {{}, long_x + ",y\n\"z\n", testrun::plain_quote_note(2)},
      // A quote inside a field begins none.
      {{}, filler + "a\"b,c\"\n", ""},
      {{"--separator=;"}, "a;\"b;c\";d\n", testrun::plain_quote_note(1, "';'")},
      {{"--separator=;"}, filler + "a;\"b\"\n", testrun::plain_quote_note(kFiller + 1, "';'")},
      {{"--separator=tab"}, "a\t\"b\tc\"\n", testrun::plain_quote_note(1, "TABs")},
      {{"--separator=\x01"}, "a\x01\"b\"\n", testrun::plain_quote_note(1, "byte 0x01")},
      // Under another separator a quote after a comma begins no field.
      {{"--separator=;"}, "a,\"b\";c\n", ""},
  };
  for (const bool threads : {false, true}) {
    if (threads && !testrun::threads_run()) continue;
    for (const Row& r : rows) {
      for (const char* name : {"takefield", "flipfields"}) {
        for (const bool piped : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << name << " " << (r.args.empty() ? "" : r.args[0]) << ", "
                       << r.in.size() << " bytes" << (piped ? ", piped" : "")
                       << (threads ? ", four threads" : ""));
          std::vector<std::string> args = r.args;
          if (std::string_view(name) == "takefield") {
            args.push_back("1");
          } else {
            args.insert(args.end(), {"0", "1"});
          }
          std::optional<FourThreads> set;
          if (threads) set.emplace();
          const std::string program = testrun::program(name);
          const Result got = piped ? testrun::run_piped(program, args, r.in)
                                   : testrun::run(program, args, r.in);
          set.reset();
          EXPECT_EQ(got.err, testrun::notes(name, r.note));
          EXPECT_EQ(got.status, 0);
        }
      }
    }
  }
}

TEST(Options, JoinlinesNotesQuotesOnlyWhereTheReadingsDiffer) {
  // joinlines writes records whole: --quoted writes other bytes only where a run holds an LF,
  // which the plain reading takes for a line end. Every CR is dropped in both readings.
  const std::string filler = testrun::repeat("a,b,c\n", 20000);
  // An LF inside a run as the last byte of a read, with more after it or with none.
  const std::string read_end = std::string(textio::kRead - 3, 'x') + "\n\"\n";
  struct Row {
    std::string why;
    std::string in;
    std::string note;  // after "joinlines: NAME: ", or empty
  };
  const Row rows[] = {
      {"a comma inside quotes", "\"a,b\",c\n\"d\"\n", ""},
      {"an LF inside quotes", "x\n\"a\nb\",c\n", testrun::plain_quote_note(2)},
      {"a CR LF inside quotes", "x\r\n\"a\r\nb\",c\r\n", testrun::plain_quote_note(2)},
      {"a CR inside quotes", "\"a\rb\",c\n", ""},
      {"a run that only the data's last LF ends", "x\n\"a\n", ""},
      {"a run that the data's end ends", "x\n\"a", ""},
      {"a run never closed, over an LF", "\"a\nb\n", testrun::plain_quote_note(1)},
      {"a run that a Ctrl-Z ends after the LF", "x,\"a\n\x1a" "b\n", ""},
      {"an LF inside quotes far on", filler + "\"a\nb\"\n", testrun::plain_quote_note(20001)},
      {"a run whose quotes are blocks apart", "\"" + filler + "\"\n", testrun::plain_quote_note(1)},
      {"an LF inside quotes that ends a read", read_end + "b\"\n", testrun::plain_quote_note(2)},
      {"a run that the last LF of a read ends", read_end, ""},
  };
  const std::string dir = testrun::scratch_dir();
  testrun::write_file(dir + "/empty", "");
  const std::string joinlines = testrun::program("joinlines");
  for (const Row& r : rows) {
    for (const bool piped : {false, true}) {
      // joinlines reads files by name: a pipe is one where the system names it.
      if (piped && testrun::windows()) continue;
      SCOPED_TRACE(r.why + (piped ? ", piped" : ""));
      testrun::write_file(dir + "/in", r.in);
      const std::string in = piped ? "/dev/stdin" : "in";
      auto paste = [&](std::vector<std::string> args) {
        args.insert(args.end(), {in, dir + "/empty"});
        return piped ? testrun::run_piped(joinlines, args, r.in)
                     : testrun::run(joinlines, args, "", dir);
      };
      const Result plain = paste({});
      const Result quoted = paste({"--quoted"});
      EXPECT_EQ(plain.err, r.note.empty() ? "" : "joinlines: " + in + ": " + r.note + "\n");
      EXPECT_EQ(plain.out != quoted.out, !r.note.empty()) << "the readings' outputs";
      EXPECT_EQ(plain.status, 0);
    }
  }
  // With another separator, the note names it.
  testrun::write_file(dir + "/in", "a;\"b\nc\"\n");
  const Result got = testrun::run(joinlines, {"--separator=;", "in", "empty"}, "", dir);
  EXPECT_EQ(got.err, "joinlines: in: " + testrun::plain_quote_note(1, "';'") + "\n");
}

}  // namespace
