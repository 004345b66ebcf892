// The command line of a program, and the usage exit that refuses one.
#include "args.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>

#include "column.h"
#include "exits.h"
#include "kernels.h"
#include "messages.h"
#include "sys.h"
#include "textin.h"
#include "textout.h"

namespace csv {

namespace {

// The names of the kernel rows this process may run, as "a, b, c", in buf.
std::string_view usable_kernels(char (&buf)[64]) {
  std::size_t len = 0;
  for (std::size_t i = 0; i < textio::KernelRows::kSize; i++) {
    if (!textio::KernelRows::usable(i, textio::cpu())) continue;
    const std::string_view name = textio::KernelRows::kNames[i];
    if (len > 0) {
      std::memcpy(buf + len, ", ", 2);
      len += 2;
    }
    std::memcpy(buf + len, name.data(), name.size());
    len += name.size();
  }
  return {buf, len};
}

// Every name, with ", " after each, fits the buffer of usable_kernels.
static_assert([] {
  std::size_t len = 0;
  for (std::string_view name : textio::KernelRows::kNames) len += name.size() + 2;
  return len <= 64;
}());

// Stops with the failure status, before anything is read or written, where CSVFILTERS_KERNEL
// names a kernel this process cannot run.
void check_kernel_choice() {
  const textio::KernelChoice& k = textio::chosen_kernels;
  if (k.refused.empty()) return;
  char buf[64];
  write_message(
      {"CSVFILTERS_KERNEL: ", k.unknown ? "no kernel is named \"" : "this machine cannot run \"",
       k.refused, "\"; it runs ", usable_kernels(buf)});
  sys::exit(sys::kFailure);
}

// The row of the option that `word` names, with its value (after the "="); nullptr where it
// names none.
const OptionRow* option_row(std::string_view word, std::string_view& value) {
  for (const OptionRow& row : kOptionRows) {
    if (!word.starts_with(row.name)) continue;
    const std::string_view rest = word.substr(row.name.size());
    if (row.value.empty() ? rest.empty() : rest.starts_with('=')) {
      value = rest.substr(std::min<std::size_t>(rest.size(), 1));
      return &row;
    }
  }
  return nullptr;
}

// Sets the option that `word` names, and marks its row in `given`; false where it names none.
// A value that cannot be one is refused.
bool take_option(std::string_view word, Options& o, bool (&given)[std::size(kOptionRows)]) {
  std::string_view value;
  const OptionRow* const row = option_row(word, value);
  if (row == nullptr) return false;
  if (!row->set(o, value)) {
    write_message({"\"", word, "\" is refused: ", row->refusal});
    sys::exit(sys::kFailure);
  }
  given[row - kOptionRows] = true;
  return true;
}

// The options that the program takes, as "--a, --b=V", in buf.
std::string_view taken_options(char (&buf)[128]) {
  std::size_t len = 0;
  auto add = [&](std::string_view text) {
    std::memcpy(buf + len, text.data(), text.size());
    len += text.size();
  };
  for (const OptionRow& row : kOptionRows) {
    if (!takes(row)) continue;
    if (len > 0) add(", ");
    add(row.name);
    if (!row.value.empty()) {
      add("=");
      add(row.value);
    }
  }
  return {buf, len};
}

// Every option, with "=", its value and ", " after each, fits the buffer of taken_options.
static_assert([] {
  std::size_t len = 0;
  for (const OptionRow& row : kOptionRows) len += row.name.size() + row.value.size() + 3;
  return len <= 128;
}());

// The columns of a console, which a line of the help stays within.
constexpr std::size_t kHelpWidth = 80;

// Writes the help's lines of the options that the program takes, and of the help and version.
void put_options_line(const sys::HelpWords& help) {
  constexpr std::string_view kLead = "Options, first and in any order:";
  char buf[128];
  textio::put_string(kLead);
  std::size_t column = kLead.size();
  std::string_view rest = taken_options(buf);
  while (!rest.empty()) {
    const std::size_t n = std::min(rest.find(','), rest.size());
    // The space before the option and the comma or full stop after it count too; a line that
    // fills the console's last column makes it break a line of its own.
    if (column + 1 + n + 1 >= kHelpWidth) {
      textio::put_string("\n");
      column = 0;
    } else {
      textio::put_string(" ");
      column++;
    }
    textio::put_string(rest.substr(0, n));
    textio::put_string(n == rest.size() ? "." : ",");
    column += n + 1;
    rest.remove_prefix(std::min(n + 2, rest.size()));
  }
  textio::put_string("\nOr --help");
  textio::put_string(help.also_asks);
  textio::put_string(", --version\n");
}

// Stops with the failure status, before anything is read, where `word`, the first after the
// options, has their form (two dashes, then a letter) but names none: a misspelt option would
// otherwise be read as column 0, or as a file. An option that takes its value after "=" and
// is given without it is shown in that form, with the next word as the value where it can be.
void refuse_misspelt(std::string_view word, const char* next) {
  const bool letter =
      word.size() > 2 && ((word[2] >= 'a' && word[2] <= 'z') || (word[2] >= 'A' && word[2] <= 'Z'));
  if (!word.starts_with("--") || !letter) return;
  for (const OptionRow& row : kOptionRows) {
    if (row.value.empty() || word != row.name) continue;
    Options scratch;
    const bool fits = next != nullptr && row.set(scratch, next);
    write_message({"\"", word, "\" takes its value after \"=\", in the same word: ", row.name, "=",
                   fits ? std::string_view(next) : row.value});
    sys::exit(sys::kFailure);
  }
  char buf[128];
  write_message({"\"", word, "\" is not an option; ", program_name, " takes ", taken_options(buf),
                 ", --help", sys::kHelpWords.also_asks, ", --version"});
  sys::exit(sys::kFailure);
}

}  // namespace

bool takes(const OptionRow& row) {
  for (std::string_view rest = row.takers; !rest.empty();) {
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (rest.substr(0, end) == program_name) return true;
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return false;
}

Options take_options(int& argc, char**& argv) {
  Options o;
  bool given[std::size(kOptionRows)] = {};
  while (argc > 1 && take_option(argv[1], o, given)) {
    argv[1] = argv[0];
    argv++;
    argc--;
  }
  for (std::size_t i = 0; i < std::size(kOptionRows); i++) {
    if (!given[i] || takes(kOptionRows[i])) continue;
    write_message(
        {"\"", kOptionRows[i].name, "\" is refused: ", program_name, kOptionRows[i].not_taken});
    sys::exit(sys::kFailure);
  }
  textio::data_lf = o.lf;
  return o;
}

void exit_after_key(bool prompted) {
  // Text sent to a file or pipe, or text that asks for nothing, leaves a user at the console
  // nothing that says why it waits.
  if (sys::is_console(0)) {
    if (!sys::is_console(1))
      note({"waiting for Enter (standard output is not the console)"});
    else if (!prompted)
      note({"press Enter to end"});
  }
  textio::read_char(textio::std_in);
  end_program(sys::kFailure);
}

void usage_exit(std::string_view text) {
  textio::put_string(text);
  exit_after_key(text.find(kKeyPrompt) != std::string_view::npos);
}

void check_arguments(int argc, char** argv, int least, int most, int columns,
                     std::string_view about, std::string_view usage) {
  check_kernel_choice();
  if (argc > 1) {
    const std::string_view first = argv[1];
    const sys::HelpWords& help = sys::kHelpWords;
    if (std::find(help.asks.begin(), help.asks.end(), first) != help.asks.end()) {
      for (std::string_view part : {about, kQuotedHelp, kLfHelp}) textio::put_string(part);
      put_options_line(help);
      for (std::string_view part :
           {help.manual_before, std::string_view(program_name), help.manual_after})
        textio::put_string(part);
      end_program(0);
    }
    if (first == "--version") {
      textio::put_string(program_name);
      textio::put_string(" " CSV_VERSION "\nkernel: ");
      const textio::KernelChoice& k = textio::chosen_kernels;
      textio::put_string(textio::KernelRows::kNames[k.row]);
      if (k.forced) textio::put_string(", forced by CSVFILTERS_KERNEL");
      char buf[64];
      textio::put_string(" (this machine runs ");
      textio::put_string(usable_kernels(buf));
      textio::put_string(")\n");
      end_program(0);
    }
  }
  if (argc > 1) refuse_misspelt(argv[1], argc > 2 ? argv[2] : nullptr);
  if (argc - 1 < least) usage_exit(usage);
  for (int i = 1; i <= columns; i++) {
    if (is_plain_column(argv[i])) continue;
    char digits[16];
    const auto [end, ec] =
        std::to_chars(std::begin(digits), std::end(digits), parse_column(argv[i]));
    note({"\"", argv[i], "\" is read as column ", std::string_view(digits, end - digits)});
  }
  for (int i = most + 1; i < argc; i++) {
    std::string_view value;
    if (option_row(argv[i], value) != nullptr)
      note({"\"", argv[i], "\" must come first, before the column numbers"});
    else
      note({"ignoring \"", argv[i], "\": input is read from standard input"});
  }
  // A name given where cut takes its file would otherwise leave a user at a console waiting
  // for nothing to happen.
  if (most + 1 < argc && sys::is_console(0))
    note({"reading the data from the console; to read \"", argv[most + 1],
          "\", put < before its name"});
}

}  // namespace csv
