// flipfields: exchanges two columns of every comma-separated line of standard input.
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "textio.h"

namespace {

// Most lines fit the first buffer; a longer one doubles it until the whole line fits, so
// the scans always see a complete line.
constexpr std::size_t kFirstLineBuffer = 4096;

// Returns the start of the field k fields after the one starting at p, or nullptr when the
// text before end has fewer than k more commas.
const char* skip_fields(const char* p, const char* end, std::uint32_t k) {
  for (; k > 0; k--) {
    p = textio::find_any<','>(p, end);
    if (p == end) return nullptr;
    p++;
  }
  return p;
}

const char* field_end(const char* p, const char* end) {
  return textio::find_any<','>(p, end);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace textio;
  program_name = "flipfields";
  if (argc < 3) {
    usage_exit(
        "Swapping of CSV column.\n"
        "Usage: flipfields colnumber1 colnumber2 <infile.csv >outfile.csv\n"
        "\n"
        "Hit enter key.\n");
  }
  std::int32_t low = parse_column(argv[1]);
  std::int32_t high = parse_column(argv[2]);
  if (low > high) std::swap(low, high);
  // Equal or negative column numbers exchange nothing: every line is written unchanged.
  const bool flip = low >= 0 && low != high;
  const std::uint32_t lo = low;
  const std::uint32_t hi = high;

  std::size_t cap = kFirstLineBuffer;
  char* line = static_cast<char*>(std::malloc(cap));
  if (line == nullptr) fail({"out of memory"});
  for (;;) {
    std::size_t len = 0;
    for (;;) {
      std::size_t got = read_line(std_in, line + len, cap - len);
      len += got;
      if (got == 0 || line[len - 1] == '\n' || std_in.eof) break;
      // Doubling that would wrap the size (on a 32-bit system) is as much out of memory.
      char* bigger =
          cap <= SIZE_MAX / 2 ? static_cast<char*>(std::realloc(line, cap * 2)) : nullptr;
      if (bigger == nullptr) fail({"out of memory"});
      line = bigger;
      cap *= 2;
    }
    if (len == 0) break;

    // The text ends at the LF, or earlier at a NUL.
    const char* text = line;
    const char* end = line + len - (line[len - 1] == '\n' ? 1 : 0);
    end = find_any<'\0'>(text, end);

    // Three scans from the start of the line. The first writes the fields before field L,
    // then field H and a comma; a line without field H is written unchanged instead.
    const char* at_low = flip ? skip_fields(text, end, lo) : nullptr;
    const char* at_high = at_low != nullptr ? skip_fields(at_low, end, hi - lo) : nullptr;
    if (at_high == nullptr) {
      put_run(text, end - text);
      put_char('\n');
      continue;
    }
    put_run(text, at_low - text);
    put_run(at_high, field_end(at_high, end) - at_high);
    put_char(',');
    // The second writes the fields strictly between, each with the comma that ends it.
    const char* between = skip_fields(text, end, lo + 1);
    const char* between_end = skip_fields(between, end, hi - lo - 1);
    put_run(between, between_end - between);
    // The third writes field L, then the fields after field H, each after a comma.
    const char* low_field = skip_fields(text, end, lo);
    put_run(low_field, field_end(low_field, end) - low_field);
    const char* after = field_end(skip_fields(low_field, end, hi - lo), end);
    put_run(after, end - after);
    put_char('\n');
  }
  if (std_in.error != 0) fail_read("input", std_in.error);
  end_program(0);
}
