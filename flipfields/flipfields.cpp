// flipfields: exchanges two columns of every comma-separated line of standard input.
// Unlike a swap done with awk or cut and paste: columns count from 0, either order works, a
// line without both fields is written unchanged, and every line leaves with CR LF.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "column.h"
#include "exits.h"
#include "textio.h"
#include "usage.h"

namespace {

// Most lines fit the first buffer; a longer one doubles it until the whole line fits, so
// the scan always sees a complete line.
constexpr std::size_t kFirstLineBuffer = 4096;

// Reads the next line whole: where it lies in the input block, or else in `line`, which
// doubles until the line fits. Empty at the end of the input.
std::string_view read_whole_line(char*& line, std::size_t& cap) {
  using textio::std_in;
  const std::string_view first = textio::read_line_view(std_in, line, cap);
  if (first.empty() || first.back() == '\n' || std_in.eof) return first;
  std::size_t len = first.size();
  for (;;) {
    // Doubling that would wrap the size (on a 32-bit system) is as much out of memory.
    char* bigger = cap <= SIZE_MAX / 2 ? static_cast<char*>(std::realloc(line, cap * 2)) : nullptr;
    if (bigger == nullptr) csv::fail({"out of memory"});
    line = bigger;
    cap *= 2;
    const std::size_t got = textio::read_line(std_in, line + len, cap - len);
    len += got;
    if (got == 0 || line[len - 1] == '\n' || std_in.eof) return {line, len};
  }
}

// Writes the text [p, end) with fields lo and hi exchanged (0 <= lo < hi), as five runs
// found in one pass: the fields before lo, field hi, the commas and fields between, field
// lo, and the rest. A NUL ends the text; a text without field hi is written unchanged.
void write_flipped(const char* p, const char* end, std::uint32_t lo, std::uint32_t hi) {
  using textio::find_any;
  const char* const text = p;
  const char* at[2] = {nullptr, nullptr};    // where fields lo and hi start
  const char* stop[2] = {nullptr, nullptr};  // where each ends: a comma, or the text's end
  const std::uint32_t wanted[2] = {lo, hi};
  for (std::uint32_t field = 0, k = 0; k < 2; field++) {
    if (field == wanted[k]) at[k] = p;
    p = find_any<',', '\0'>(p, end);
    const bool last = p == end || *p == '\0';
    if (field == wanted[k]) stop[k++] = p;
    if (last) {
      end = p;
      break;
    }
    p++;
  }
  if (stop[1] == nullptr) {
    textio::put_run(text, end - text);
    return;
  }
  end = find_any<'\0'>(p, end);
  textio::put_run(text, at[0] - text);
  textio::put_run(at[1], stop[1] - at[1]);
  textio::put_run(stop[0], at[1] - stop[0]);
  textio::put_run(at[0], stop[0] - at[0]);
  textio::put_run(stop[1], end - stop[1]);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace textio;
  csv::program_name = "flipfields";
  if (argc < 3) csv::usage_exit(kFlipfieldsUsage);
  std::int32_t low = csv::parse_column(argv[1]);
  std::int32_t high = csv::parse_column(argv[2]);
  if (low > high) std::swap(low, high);
  // Equal or negative column numbers exchange nothing: every line is written unchanged.
  const bool flip = low >= 0 && low != high;

  std::size_t cap = kFirstLineBuffer;
  char* line = static_cast<char*>(std::malloc(cap));
  if (line == nullptr) csv::fail({"out of memory"});
  for (;;) {
    const std::string_view whole = read_whole_line(line, cap);
    if (whole.empty()) break;
    const char* end = whole.data() + whole.size() - (whole.back() == '\n' ? 1 : 0);
    if (flip) {
      write_flipped(whole.data(), end, low, high);
    } else {
      put_run(whole.data(), find_any<'\0'>(whole.data(), end) - whole.data());
    }
    put_char('\n');
  }
  csv::end_of_input();
}
