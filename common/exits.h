// The ways a program ends: all held output is written first, and the status reaches the
// system as sys::exit passes it (-1 with all bits set). Also the checks of the arguments and
// the notes on standard error, which come after the output held before them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "messages.h"

namespace csv {

// Writes all held output and ends the process with the status.
[[noreturn]] void end_program(int status);

// What --help says of --quoted, after the program's own part.
inline constexpr std::string_view kQuotedHelp =
    "With --quoted, fields are read as CSV: a double quote opens a quoted run and\n"
    "the next one closes it (so a doubled quote inside a run closes and reopens it,\n"
    "and is kept); commas and line feeds inside a run belong to the field. Fields\n"
    "leave as they stand, quotes kept; a line feed inside one leaves as CR LF.\n"
    "\n";

// The note of a field that begins with a quote in a plain reading, after "NAME: ".
inline constexpr std::string_view kPlainQuoteNote =
    "a field begins with a double quote; commas inside quotes were read as separators "
    "(--quoted reads them as CSV)";

// Takes "--quoted" away from the front of the arguments; tells whether it was there.
bool take_quoted(int& argc, char**& argv);

// The notes on standard error about the quotes of an input read to its end (its InStream's
// unclosed_line and field_quote_seen): a quoted run that the end of the data closed
// ("NAME: [FILE: ]the quote opened on line N is never closed: its field runs to the end of the
// input"), and, once a run (`plain_noted` carries it), a field that begins with a quote in a
// plain reading. `file` is the input's shown name, or empty.
void note_quotes(std::uint64_t unclosed_line, bool field_quote_seen, std::string_view file,
                 bool& plain_noted);

// The end of a filter: status 0 once its input is exhausted, with the notes of note_quotes,
// or, where reading failed, "NAME: cannot read input: REASON" and status -1, after the output
// of the lines before.
[[noreturn]] void end_of_input();

// The words of a usage text that ask the user at a console for the key that ends the wait.
inline constexpr std::string_view kKeyPrompt = "Hit enter key.";

// Reads one character of standard input (at a console, the user's Enter) and ends with status
// -1, after all held output. At a console, a note on standard error says that the wait is for
// Enter where the text written before it does not (`prompted` tells whether it does) or went
// to a file or pipe.
[[noreturn]] void exit_after_key(bool prompted);

// Writes the usage text, then exits as exit_after_key does.
[[noreturn]] void usage_exit(std::string_view text);

// The `most` of a program that takes any number of arguments.
inline constexpr int kAnyNumber = 1 << 30;

// Checks the arguments after the program's name (and after a --quoted that take_quoted took),
// of which a program takes from `least` to `most`, the first `columns` of them column numbers:
// answers --help (with `about`, the program's own part of the help) and --version as the
// first, and takes the usage exit with `usage` when too few are given. Then notes how a column
// number that is not plain was read (`"-f3" is read as column 0`), each argument beyond `most`
// as ignored, and, where standard input is a console that the data will then come from, that
// it does and how to give the ignored file instead. The notes change neither output nor status.
void check_arguments(int argc, char** argv, int least, int most, int columns,
                     std::string_view about, std::string_view usage);

// Writes held output, then "NAME: " with the parts of the note and LF to standard error; the
// program goes on.
void note(std::initializer_list<std::string_view> parts);

// Writes held output, then "NAME: " with the parts of the message and LF to standard error;
// ends with status -1.
[[noreturn]] void fail(std::initializer_list<std::string_view> message);

// Fails with "cannot read WHAT: REASON", REASON being the system's text for err.
[[noreturn]] void fail_read(std::string_view what, int err);

}  // namespace csv
