// The ways a program ends, and its messages on standard error.
#include "exits.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "sys.h"
#include "textin.h"
#include "textout.h"

namespace csv {

// Writes messages to standard error and ends the process, in each case after the output held so
// far, so that a message follows the lines that came before it. A filter finishes through
// end_of_input, which fails on a read error, else hands the stream's findings to note_input and
// exits with status 0. A finding is a line number, where 0 means none.
void end_program(int status) {
  textio::flush_out();
  sys::exit(status);
}

void note(std::initializer_list<std::string_view> parts) {
  textio::flush_out();
  write_message(parts);
}

void fail(std::initializer_list<std::string_view> message) {
  textio::fail_out(message);
}

void fail_read(std::string_view what, int err) {
  fail({"cannot read ", what, ": ", sys::error_text(err)});
}

namespace {

// The digits of a number, in buf.
std::string_view digits_of(std::int64_t n, char (&buf)[24]) {
  // to_chars writes no NUL, so the length comes from end; 24 bytes hold the longest 64-bit value,
  // 20 characters with its sign, so ec needs no check.
  const auto [end, ec] = std::to_chars(std::begin(buf), std::end(buf), n);
  return {buf, static_cast<std::size_t>(end - buf)};
}

}  // namespace

std::string_view separator_words(char separator, char (&buf)[16]) {
  if (separator == ',') return "commas";
  if (separator == '\t') return "TABs";
  // Unsigned, so that a byte from 0x80 up is not negative and kHex is indexed from 0 to 15: 0xA7
  // gives "byte 0xa7", nine bytes without a NUL.
  const auto c = static_cast<unsigned char>(separator);
  if (c >= ' ' && c < 0x7f) {
    buf[0] = buf[2] = '\'';
    buf[1] = separator;
    return {buf, 3};
  }
  constexpr char kHex[] = "0123456789abcdef";
  const char code[] = {'b', 'y', 't', 'e', ' ', '0', 'x', kHex[c >> 4], kHex[c & 15]};
  std::copy(std::begin(code), std::end(code), buf);
  return {buf, sizeof code};
}

void note_input(const textio::Findings& facts, std::string_view file, char separator,
                Noted& noted) {
  const std::string_view of = file.empty() ? "" : ": ";
  char digits[24];
  if (facts.nul_line != 0 && !noted.nul) {
    noted.nul = true;
    note({file, of, "a NUL ended the text of line ",
          digits_of(static_cast<std::int64_t>(facts.nul_line), digits),
          "; UTF-16 text (what spreadsheets save as \"Unicode text\") has one in every "
          "character, and is read so"});
  }
  if (facts.inner_quote_line != 0 && !noted.inner_quote) {
    noted.inner_quote = true;
    note({file, of, "the quote inside a field on line ",
          digits_of(static_cast<std::int64_t>(facts.inner_quote_line), digits),
          " opened a quoted run; other CSV readers take such a quote as a character"});
  }
  // No flag guards this note: each input can end inside a quoted run, so it is given for every one
  // that does.
  if (facts.unclosed_line != 0) {
    note({file, of, "the quote opened on line ",
          digits_of(static_cast<std::int64_t>(facts.unclosed_line), digits),
          " is never closed: its field runs to the end of the input"});
  }
  if (facts.field_quote_line != 0 && !noted.plain_quote) {
    noted.plain_quote = true;
    char words[16];
    note({file, of, kPlainQuoteNote,
          digits_of(static_cast<std::int64_t>(facts.field_quote_line), digits),
          kPlainQuoteAfterLine, separator_words(separator, words), kPlainQuoteEnd});
  }
}

void end_of_input(std::int32_t column) {
  const textio::InStream& in = textio::std_in;
  // Comes first, since fail_read does not return: after a failed read no note is given on input
  // that was only partly seen.
  if (in.error != 0) fail_read("input", in.error);
  Noted noted;
  note_input(in.findings, "", in.separator, noted);
  if (in.findings.column_missed()) {
    char digits[24];
    note({"no line had column ", digits_of(column, digits), " (columns count from 0)"});
  }
  end_program(0);
}

}  // namespace csv
