// The ways a program ends, and its messages on standard error.
#include "exits.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "sys.h"
#include "textin.h"
#include "textout.h"

namespace csv {

namespace {

#ifdef _WIN32
// Windows programs also answer the system's own way to ask for help; their manuals are text
// files beside them.
constexpr std::string_view kHelpWords[] = {"--help", "/?"};
constexpr std::string_view kOptions = "Options: --help (or /?), --version\n";
constexpr std::string_view kManual[] = {"Manual: ", ".txt, in the folder of the program\n"};
#else
constexpr std::string_view kHelpWords[] = {"--help"};
constexpr std::string_view kOptions = "Options: --help, --version\n";
constexpr std::string_view kManual[] = {"Manual: man ", "\n"};
#endif

}  // namespace

void end_program(int status) {
  textio::flush_out();
  sys::exit(status);
}

void note(std::initializer_list<std::string_view> parts) {
  textio::flush_out();
  write_message(parts);
}

void exit_after_key() {
  // Text sent to a file or pipe leaves a user at the console nothing that says why it waits.
  if (sys::is_console(0) && !sys::is_console(1))
    note({"waiting for Enter (standard output is not the console)"});
  textio::read_char(textio::std_in);
  end_program(-1);
}

void usage_exit(std::string_view text) {
  textio::put_string(text);
  exit_after_key();
}

void check_arguments(int argc, char** argv, int least, int most, std::string_view about,
                     std::string_view usage) {
  if (argc > 1) {
    const std::string_view first = argv[1];
    if (std::find(std::begin(kHelpWords), std::end(kHelpWords), first) != std::end(kHelpWords)) {
      for (std::string_view part :
           {about, kOptions, kManual[0], std::string_view(program_name), kManual[1]})
        textio::put_string(part);
      end_program(0);
    }
    if (first == "--version") {
      textio::put_string(program_name);
      textio::put_string(" " CSV_VERSION "\n");
      end_program(0);
    }
  }
  if (argc - 1 < least) usage_exit(usage);
  for (int i = most + 1; i < argc; i++)
    note({"ignoring \"", argv[i], "\": input is read from standard input"});
}

void fail(std::initializer_list<std::string_view> message) {
  textio::flush_out();
  write_message(message);
  sys::exit(-1);
}

void fail_read(std::string_view what, int err) {
  fail({"cannot read ", what, ": ", sys::error_text(err)});
}

void end_of_input() {
  if (textio::std_in.error != 0) fail_read("input", textio::std_in.error);
  end_program(0);
}

}  // namespace csv
