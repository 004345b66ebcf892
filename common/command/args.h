// The command line of a program: --quoted, --help and --version, the notes on its arguments,
// and the usage text with its wait for a key, which ends a program whose command line it
// cannot run.
#pragma once

#include <string_view>

#include "text.h"
#include "textin.h"

namespace csv {

// The options that come first, before the column numbers or file names, in any order.
struct Options {
  textio::ReadMode read;  // how standard input is read: --quoted (fields are read as CSV) and
                          // --separator=C (the byte that separates fields)
  bool lf = false;        // --lf: every LF of the data leaves as LF alone, not CR LF
  bool unquote = false;   // --unquote (with --quoted): a field's value, without its quotes
  bool header = false;    // --header: the first line names the columns, given by name; it
                          // sets --quoted
};

// An option: its name; the word that --help gives its value (--separator=C), empty where it
// takes none; how it sets the options from its value, false where the value cannot be one,
// which `refusal` then says why; the programs that take it, by name, a space between; and
// what the refusal of a program that does not says after its name.
struct OptionRow {
  std::string_view name;
  std::string_view value;
  bool (*set)(Options& o, std::string_view value);
  std::string_view refusal;
  std::string_view takers;
  std::string_view not_taken;
};

// Tells whether c can separate fields: not a byte that ends a line, a line's text or the data,
// nor the quote.
constexpr bool can_separate(char c) {
  return c != '\n' && c != textio::kCr && c != '\0' && c != textio::kCtrlZ && c != '"';
}

// The takers of an option that every program takes.
inline constexpr std::string_view kEveryProgram = "takefield flipfields joinlines";

// Every option, in the order that the help lists them. The parsing, its refusals, the note on
// an option given after the columns and each program's help read it.
inline constexpr OptionRow kOptionRows[] = {
    {"--quoted", "",
     [](Options& o, std::string_view) {
       o.read.quoted = true;
       return true;
     },
     "", kEveryProgram, ""},
    {"--lf", "",
     [](Options& o, std::string_view) {
       o.lf = true;
       return true;
     },
     "", kEveryProgram, ""},
    {"--separator", "C",
     [](Options& o, std::string_view c) {
       if (c == "tab") c = "\t";
       if (c.size() != 1 || !can_separate(c[0])) return false;
       o.read.separator = c[0];
       return true;
     },
     "a separator is one byte, not a line feed, CR, NUL, Ctrl-Z or the double quote "
     "(--separator=tab gives a TAB)",
     kEveryProgram, ""},
    {"--unquote", "",
     [](Options& o, std::string_view) {
       o.unquote = o.read.quoted = true;
       return true;
     },
     "", "takefield",
     " writes CSV, which keeps the quotes of its fields (takefield --unquote writes a field's "
     "value)"},
    {"--header", "",
     [](Options& o, std::string_view) {
       // A first line of names is CSV's: its names, and the data's fields, are read as such.
       o.header = o.read.quoted = true;
       return true;
     },
     "", "takefield flipfields",
     " takes file names, not columns (takefield and flipfields take --header)"},
};

// What --help says of --quoted and --lf, after the program's own part.
inline constexpr std::string_view kQuotedHelp =
    "With --quoted, fields are read as CSV: a double quote opens a quoted run and\n"
    "the next one closes it (so a doubled quote inside a run closes and reopens it,\n"
    "and is kept); commas and line feeds inside a run belong to the field. Fields\n"
    "leave as they stand, quotes kept; a line feed inside one leaves as CR LF.\n"
    "\n";
inline constexpr std::string_view kLfHelp =
    "With --lf, every line feed of the data leaves as LF alone, not as CR LF.\n"
    "With --separator=C, the byte C separates fields in place of the comma\n"
    "(--separator=tab for a TAB).\n"
    "\n";

// Tells whether the program (program_name) takes the option.
bool takes(const OptionRow& row);

// Takes the options away from the front of the arguments, and sets up the line ends of the data
// written; how standard input is to be read is in what it returns, for the walk.
// A value that cannot be one (a separator of LF, CR, NUL, Ctrl-Z, the double quote, none or
// more than one byte), then an option that the program does not take (in the table's order),
// stops the program with the failure status and a message, before anything is read.
Options take_options(int& argc, char**& argv);

// The words of a usage text that ask the user at a console for the key that ends the wait.
inline constexpr std::string_view kKeyPrompt = "Hit enter key.";

// Reads one character of standard input (at a console, the user's Enter) and ends with the
// failure status, after all held output. At a console, a note on standard error says that the wait
// is for Enter where the text written before it does not (`prompted` tells whether it does) or went
// to a file or pipe.
[[noreturn]] void exit_after_key(bool prompted);

// Writes the usage text, then exits as exit_after_key does.
[[noreturn]] void usage_exit(std::string_view text);

// The `most` of a program that takes any number of arguments.
inline constexpr int kAnyNumber = 1 << 30;

// Checks the arguments after the program's name (and after the options that take_options took),
// of which a program takes from `least` to `most`, the first `columns` of them column numbers:
// answers --help (with `about`, the program's own part of the help) and --version as the
// first; refuses, with the failure status and the options the program takes, a first word that
// has the form of an option (two dashes, then a letter) but names none; and takes the usage
// exit with `usage` when too few are given. Then notes how a column
// number that is not plain was read (`"-f3" is read as column 0`), each argument beyond `most`
// as ignored (an option there, that it must come first), and, where standard input is a
// console that the data will then come from, that it does and how to give the ignored file
// instead. The notes change neither output nor status.
// Before all that, where CSVFILTERS_KERNEL names a kernel this process cannot run, it stops
// with the failure status, having read and written nothing.
void check_arguments(int argc, char** argv, int least, int most, int columns,
                     std::string_view about, std::string_view usage);

}  // namespace csv
