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
struct Findings;
}

namespace csv {

// Writes all held output and ends the process with the status.
[[noreturn]] void end_program(int status);

// The note of a field that begins with a quote in a plain reading, after "NAME: [FILE: ]":
// kPlainQuoteNote, the line's number, kPlainQuoteAfterLine, the separator's words (the
// separator_words of it) and kPlainQuoteEnd.
inline constexpr std::string_view kPlainQuoteNote = "a field begins with a double quote on line ";
inline constexpr std::string_view kPlainQuoteAfterLine = "; ";
inline constexpr std::string_view kPlainQuoteEnd =
    " inside quotes were read as separators (--quoted reads them as CSV)";

// The words that name a separator in a note, in buf: "commas", "TABs", or the byte in single
// quotes (`';'`), one that is not printable ASCII as its code (`byte 0x01`).
std::string_view separator_words(char separator, char (&buf)[16]);

// The notes that are given once a run, however many inputs tell them: which have been.
struct Noted {
  bool nul = false;
  bool inner_quote = false;
  bool plain_quote = false;
};

// Notes, after "NAME: [FILE: ]", where an input ended in a quoted run ("the quote opened on
// line N is never closed: its field runs to the end of the input"), and once a run each, a
// NUL that ended a line's text, a quote inside a field that opened a run, and a field that
// begins with a quote in a plain reading, read with `separator`. `file` is the input's shown
// name, or empty.
void note_input(const textio::Findings& facts, std::string_view file, char separator,
                Noted& noted);

// The end of a filter: status 0 once its input is exhausted, with the notes of note_input
// and, where its walk watched `column` and no line had it, a note that says so; or, where
// reading failed, "NAME: cannot read input: REASON" and status -1, after the output of the lines
// before.
[[noreturn]] void end_of_input(std::int32_t column);

// Writes held output, then "NAME: " with the parts of the note and LF to standard error; the
// program goes on.
void note(std::initializer_list<std::string_view> parts);

// Writes held output, then "NAME: " with the parts of the message and LF to standard error;
// ends with status -1.
[[noreturn]] void fail(std::initializer_list<std::string_view> message);

// Fails with "cannot read WHAT: REASON", REASON being the system's text for err.
[[noreturn]] void fail_read(std::string_view what, int err);

}  // namespace csv
