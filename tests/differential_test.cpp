// Differential tests: the programs against awk and paste on seeded random text made of the
// bytes where they all read fields and lines alike (printable bytes, commas, LF).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/stream/textin.h"
#include "gtest/gtest.h"
#include "run.h"

namespace {

constexpr std::uint32_t kSeeds[] = {1, 2, 3};

// A program found on PATH, as a shell would find it.
std::string on_path(const std::string& name) {
  std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  for (std::size_t from = 0; from <= path.size();) {
    std::size_t colon = std::min(path.find(':', from), path.size());
    std::string candidate = path.substr(from, colon - from) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    from = colon + 1;
  }
  return name;
}

// Lines of mixed lengths: empty ones, short ones, and now and then one around the size of a
// read or of the buffer (its LF on either side of the buffer's end) or longer than the buffer,
// in parts; fields of any printable byte, some of them empty. Half of the texts end without an
// LF.
std::string random_text(std::uint32_t seed, int lines) {
  constexpr auto kRead = static_cast<std::uint32_t>(textio::kRead);
  constexpr auto kBuffer = static_cast<std::uint32_t>(textio::kBuffer);
  std::mt19937 rng(seed);
  auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  std::string text;
  for (int i = 0; i < lines; i++) {
    std::uint32_t kind = below(100);
    std::uint32_t len = kind < 10   ? 0
                        : kind < 75 ? below(30)
                        : kind < 96 ? 30 + below(1000)
                        : kind < 98 ? (below(2) == 0 ? kRead : kBuffer) - 6 + below(12)
                                    : kBuffer + below(kRead);
    for (std::uint32_t k = 0; k < len; k++) {
      char c = static_cast<char>(' ' + below(95));
      text += below(6) == 0 ? ',' : c;
    }
    if (i + 1 < lines || below(2) == 0) text += '\n';
  }
  return text;
}

// Our output with its CR LF line ends made LF, as the other tools write them.
std::string lf(const std::string& out) {
  std::string s;
  for (std::size_t i = 0; i < out.size(); i++) {
    if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n') continue;
    s += out[i];
  }
  return s;
}

// Where two outputs part, for a readable failure: the line number and both lines' starts.
std::string first_difference(const std::string& got, const std::string& want) {
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
  std::size_t line = std::count(want.begin(), want.begin() + i, '\n') + 1;
  std::size_t start = want.rfind('\n', i == 0 ? 0 : i - 1);
  start = start == std::string::npos ? 0 : start + 1;
  return "line " + std::to_string(line) + " of " + std::to_string(got.size()) + "/" +
         std::to_string(want.size()) + " bytes:\n got  " + got.substr(start, 60) + "\n want " +
         want.substr(start, 60);
}

// The line of the text's first field that begins with a quote, or 0 where none does.
std::uint64_t field_quote_line(const std::string& t) {
  for (std::size_t i = 0; i < t.size(); i++) {
    if (t[i] == '"' && (i == 0 || t[i - 1] == ',' || t[i - 1] == '\n'))
      return static_cast<std::uint64_t>(std::count(t.begin(), t.begin() + i, '\n')) + 1;
  }
  return 0;
}

// The note that takefield and flipfields give where a field of the text begins with a quote.
std::string quote_note(const std::string& name, const std::string& text) {
  const std::uint64_t line = field_quote_line(text);
  return line == 0 ? "" : name + ": " + testrun::plain_quote_note(line) + "\n";
}

// The note that joinlines gives of the inputs in dir: for the first that has a field that begins
// with a quote and that --quoted pastes otherwise (beside an empty input), which tells what its
// runs hold.
std::string paste_note(const std::string& dir, const std::vector<std::string>& names,
                       const std::vector<std::string>& texts) {
  testrun::write_file(dir + "/empty", "");
  for (std::size_t i = 0; i < names.size(); i++) {
    const std::uint64_t line = field_quote_line(texts[i]);
    if (line == 0) continue;
    const std::string joinlines = testrun::program("joinlines");
    const auto plain = testrun::run(joinlines, {names[i], "empty"}, "", dir);
    const auto quoted = testrun::run(joinlines, {"--quoted", names[i], "empty"}, "", dir);
    if (plain.out != quoted.out)
      return "joinlines: " + names[i] + ": " + testrun::plain_quote_note(line) + "\n";
  }
  return "";
}

void expect_same(const testrun::Result& ours, const testrun::Result& theirs,
                 const std::string& note) {
  EXPECT_EQ(ours.status, 0);
  EXPECT_EQ(ours.err, note);
  ASSERT_EQ(theirs.status, 0) << theirs.err;
  const std::string got = lf(ours.out);
  EXPECT_EQ(got.find('\r'), std::string::npos) << "every line ends in CR LF";
  EXPECT_TRUE(got == theirs.out) << first_difference(got, theirs.out);
}

TEST(Differential, TakefieldAgreesWithAwk) {
  const std::string awk = on_path("awk");
  for (std::uint32_t seed : kSeeds) {
    const std::string text = random_text(seed, 300);
    for (int column : {0, 1, 2, 7, 40}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", column " + std::to_string(column));
      auto ours = testrun::run(testrun::program("takefield"), {std::to_string(column)}, text);
      auto theirs =
          testrun::run(awk, {"-F,", "{ print $" + std::to_string(column + 1) + " }"}, text);
      expect_same(ours, theirs, quote_note("takefield", text));
    }
  }
}

TEST(Differential, FlipfieldsAgreesWithAwk) {
  // awk exchanges the fields of the records that have field H and prints the others as read.
  const std::string awk = on_path("awk");
  const std::string swap =
      "BEGIN { FS = OFS = \",\" } NF > h { t = $(l + 1); $(l + 1) = $(h + 1); $(h + 1) = t } "
      "{ print }";
  const struct { int a, b; } pairs[] = {{0, 1}, {1, 3}, {3, 1}, {0, 5}, {2, 2}, {4, 0}, {0, 30}};
  for (std::uint32_t seed : kSeeds) {
    const std::string text = random_text(seed + 10, 300);
    for (const auto& p : pairs) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", columns " + std::to_string(p.a) + " " +
                   std::to_string(p.b));
      auto ours = testrun::run(testrun::program("flipfields"),
                               {std::to_string(p.a), std::to_string(p.b)}, text);
      auto theirs = testrun::run(awk,
                                 {"-v", "l=" + std::to_string(std::min(p.a, p.b)), "-v",
                                  "h=" + std::to_string(std::max(p.a, p.b)), swap},
                                 text);
      expect_same(ours, theirs, quote_note("flipfields", text));
    }
  }
}

TEST(Differential, JoinlinesAgreesWithPaste) {
  const std::string paste = on_path("paste");
  for (std::uint32_t seed : kSeeds) {
    std::string dir = testrun::scratch_dir();
    // Inputs of different lengths, one of them empty for the last seed.
    const std::string a = random_text(seed + 20, 200);
    const std::string b = random_text(seed + 30, 120);
    const std::string c = seed == 3 ? "" : random_text(seed + 40, 260);
    testrun::write_file(dir + "/a", a);
    testrun::write_file(dir + "/b", b);
    testrun::write_file(dir + "/c", c);
    for (const auto& names :
         {std::vector<std::string>{"a", "b", "c"}, std::vector<std::string>{"c", "a", "b", "a"}}) {
      std::string list;
      for (const auto& n : names) list += " " + n;
      SCOPED_TRACE("seed " + std::to_string(seed) + ", inputs" + list);
      auto ours = testrun::run(testrun::program("joinlines"), names, "", dir);
      std::vector<std::string> args{"-d,"};
      args.insert(args.end(), names.begin(), names.end());
      auto theirs = testrun::run(paste, args, "", dir);
      std::vector<std::string> texts;
      for (const auto& n : names) texts.push_back(n == "a" ? a : n == "b" ? b : c);
      expect_same(ours, theirs, paste_note(dir, names, texts));
    }
  }
}

}  // namespace
