// The ways a program ends once its command line is taken (args.h has the ends that answer the
// command line): all held output is written first, and the status reaches the system as
// sys::exit passes it (-1 with all bits set). Also the notes on standard error, which come
// after the output held before them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "messages.h"

namespace textio {
struct InStream;
}

namespace csv {

// Writes all held output and ends the process with the status.
[[noreturn]] void end_program(int status);

// The note of a field that begins with a quote in a plain reading, after "NAME: ".
inline constexpr std::string_view kPlainQuoteNote =
    "a field begins with a double quote; commas inside quotes were read as separators "
    "(--quoted reads them as CSV)";

// What a stream told of an input read to its end, for the notes on standard error: the lines
// (0 where none) on which a quoted run that the end of the data closed opened, on which a NUL
// ended the text, and on which a quote inside a field opened a run; and whether a field began
// with a quote in a plain reading.
struct InputFacts {
  std::uint64_t unclosed_line = 0;
  std::uint64_t nul_line = 0;
  std::uint64_t inner_quote_line = 0;
  bool field_quote_seen = false;
};

// What the stream tells.
InputFacts facts_of(const textio::InStream& s);

// The notes that are given once a run, however many inputs tell them: which have been.
struct Noted {
  bool nul = false;
  bool inner_quote = false;
  bool plain_quote = false;
};

// Notes, after "NAME: [FILE: ]", where an input ended in a quoted run ("the quote opened on
// line N is never closed: its field runs to the end of the input"), and once a run each, a
// NUL that ended a line's text, a quote inside a field that opened a run, and a field that
// begins with a quote in a plain reading. `file` is the input's shown name, or empty.
void note_input(const InputFacts& facts, std::string_view file, Noted& noted);

// The end of a filter: status 0 once its input is exhausted, with the notes of note_input
// and, where no line had the column it watched (column_watch), a note that says so; or, where
// reading failed, "NAME: cannot read input: REASON" and status -1, after the output of the lines
// before.
[[noreturn]] void end_of_input();

// Writes held output, then "NAME: " with the parts of the note and LF to standard error; the
// program goes on.
void note(std::initializer_list<std::string_view> parts);

// Writes held output, then "NAME: " with the parts of the message and LF to standard error;
// ends with status -1.
[[noreturn]] void fail(std::initializer_list<std::string_view> message);

// Fails with "cannot read WHAT: REASON", REASON being the system's text for err.
[[noreturn]] void fail_read(std::string_view what, int err);

}  // namespace csv
