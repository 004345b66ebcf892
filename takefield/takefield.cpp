// takefield: writes one column of every comma-separated line of standard input.
#include <cstdint>
#include <cstring>

#include "textio.h"

namespace {

// A line longer than the buffer arrives in pieces; the scan carries its place across them.
constexpr std::size_t kLineBuffer = 4096;

char line[kLineBuffer];

// Writes the bytes of the chosen field that lie in one piece of a line's text. `ahead`
// counts the commas still to pass before the field starts. Returns false once the field
// has ended, as nothing later on the line can add to the output.
bool take_field(const char* p, const char* end, std::uint32_t& ahead) {
  for (; ahead > 0; ahead--) {
    p = static_cast<const char*>(std::memchr(p, ',', end - p));
    if (p == nullptr) return true;
    p++;
  }
  const char* comma = static_cast<const char*>(std::memchr(p, ',', end - p));
  textio::put_run(p, (comma != nullptr ? comma : end) - p);
  return comma == nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace textio;
  program_name = "takefield";
  if (argc < 2) {
    usage_exit(
        "Pickup for CSV column.\n"
        "Usage: takefield colnumber <infile.csv >outfile.csv\n"
        "\n"
        "Hit enter key.\n");
  }
  const std::int32_t column = parse_column(argv[1]);

  // A negative column names no field: every line gives an empty one.
  bool scanning = column >= 0;
  std::uint32_t ahead = column;
  bool open = false;  // a line has begun and its LF is not written yet
  while (std::size_t len = read_line(std_in, line, kLineBuffer)) {
    const bool ends = line[len - 1] == '\n';
    const char* end = line + len - (ends ? 1 : 0);
    if (scanning) {
      // A NUL ends the text of the whole line; the rest up to its LF is skipped.
      const char* nul = static_cast<const char*>(std::memchr(line, '\0', end - line));
      scanning = take_field(line, nul != nullptr ? nul : end, ahead) && nul == nullptr;
    }
    if (ends) {
      put_char('\n');
      scanning = column >= 0;
      ahead = column;
    }
    open = !ends;
  }
  if (open) put_char('\n');
  if (std_in.error != 0) fail_read("input", std_in.error);
  end_program(0);
}
