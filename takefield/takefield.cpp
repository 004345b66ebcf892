// takefield: writes one column of every comma-separated line of standard input.
// Unlike cut -d, -f: columns count from 0, a line without the field gives an empty line (never
// the whole line), and every line leaves with CR LF.
#include <bit>
#include <cstdint>

#include "column.h"
#include "exits.h"
#include "textio.h"
#include "usage.h"

namespace {

// A line longer than the buffer arrives in pieces; the scan carries its place across them.
constexpr std::size_t kLineBuffer = 4096;

// The scan reads whole blocks of kScanWidth bytes; the pad keeps the last one inside the buffer.
constexpr std::size_t kPad = 16;
static_assert(kPad >= textio::kScanWidth, "the last block of a scan lies in the buffer");

char line[kLineBuffer + kPad];

// Writes the bytes of the chosen field that lie in [p, end), one piece of a line's text.
// `commas` counts the commas still to pass before the field starts. Returns false once
// nothing later on the line can add to the output: the field has ended, or a NUL has ended
// the line's text.
bool take_field(const char* p, const char* end, std::uint32_t& commas) {
  const char* field = p;  // where the chosen field starts, once commas is 0
  for (const char* block = p; block < end; block += textio::kScanWidth) {
    unsigned stops = textio::match_mask<',', '\0'>(block);
    if (static_cast<std::size_t>(end - block) < textio::kScanWidth)
      stops &= (1u << (end - block)) - 1;
    for (; stops != 0; stops &= stops - 1) {
      const char* at = block + std::countr_zero(stops);
      if (commas == 0 || *at == '\0') {
        if (commas == 0) textio::put_run(field, at - field);
        return false;
      }
      commas--;
      field = at + 1;
    }
  }
  if (commas == 0) textio::put_run(field, end - field);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace textio;
  csv::program_name = "takefield";
  if (argc < 2) csv::usage_exit(kTakefieldUsage);
  const std::int32_t column = csv::parse_column(argv[1]);

  // A negative column names no field: every line gives an empty one.
  bool scanning = column >= 0;
  std::uint32_t commas = column;
  bool in_line = false;  // a line has begun and its LF is not written yet
  while (std::size_t len = read_line(std_in, line, kLineBuffer)) {
    const bool ends = line[len - 1] == '\n';
    const char* end = line + len - (ends ? 1 : 0);
    if (scanning) scanning = take_field(line, end, commas);
    if (ends) {
      put_char('\n');
      scanning = column >= 0;
      commas = column;
    }
    in_line = !ends;
  }
  if (in_line) put_char('\n');
  csv::end_of_input();
}
