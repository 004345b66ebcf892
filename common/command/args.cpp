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

// Stops with status 255, before anything is read or written, where CSVFILTERS_KERNEL names a
// kernel this process cannot run.
void check_kernel_choice() {
  const textio::KernelChoice& k = textio::chosen_kernels;
  if (k.refused.empty()) return;
  char buf[64];
  write_message(
      {"CSVFILTERS_KERNEL: ", k.unknown ? "no kernel is named \"" : "this machine cannot run \"",
       k.refused, "\"; it runs ", usable_kernels(buf)});
  sys::exit(255);
}

}  // namespace

namespace {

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

// Sets the option that `word` names; false where it names none. A value that cannot be one is
// refused.
bool take_option(std::string_view word, Options& o) {
  std::string_view value;
  const OptionRow* const row = option_row(word, value);
  if (row == nullptr) return false;
  if (!row->set(o, value)) {
    write_message({"\"", word, "\" is refused: ", row->refusal});
    sys::exit(255);
  }
  return true;
}

// Writes the help's line of the options that it lists, and of the help and version.
void put_options_line(const sys::HelpWords& help) {
  textio::put_string("Options, first and in any order: ");
  const char* between = "";
  for (const OptionRow& row : kOptionRows) {
    if (!row.listed) continue;
    textio::put_string(between);
    textio::put_string(row.name);
    if (!row.value.empty()) {
      textio::put_string("=");
      textio::put_string(row.value);
    }
    between = ", ";
  }
  textio::put_string(".\nOr --help");
  textio::put_string(help.also_asks);
  textio::put_string(", --version\n");
}

}  // namespace

void refuse_unquote(const Options& o) {
  if (!o.unquote) return;
  write_message({"\"--unquote\" is refused: ", program_name,
                 " writes CSV, which keeps the quotes of its fields (takefield --unquote writes "
                 "a field's value)"});
  sys::exit(255);
}

void refuse_header(const Options& o) {
  if (!o.header) return;
  write_message({"\"--header\" is refused: ", program_name,
                 " takes file names, not columns (takefield and flipfields take --header)"});
  sys::exit(255);
}

Options take_options(int& argc, char**& argv) {
  Options o;
  while (argc > 1 && take_option(argv[1], o)) {
    argv[1] = argv[0];
    argv++;
    argc--;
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
  end_program(-1);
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
