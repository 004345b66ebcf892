// The ways a program ends, and its messages on standard error.
#include "exits.h"

#include <charconv>
#include <iterator>

#include "sys.h"
#include "textin.h"
#include "textout.h"

namespace csv {

// Ends the program or notes a problem on standard error, after the held output; end_of_input ties
// these together, failing on a read error, else giving the quote notes before it exits with status
// 0.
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

// plain_noted belongs to the caller and is set here, so one flag passed for several files gives
// the plain-quote note once, while an unclosed quote is noted at each call that reports one.
void note_quotes(std::uint64_t unclosed_line, bool field_quote_seen, std::string_view file,
                 bool& plain_noted) {
  const std::string_view of = file.empty() ? "" : ": ";
  if (unclosed_line != 0) {
    char digits[24];
    const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), unclosed_line);
    note({file, of, "the quote opened on line ", std::string_view(digits, end - digits),
          " is never closed: its field runs to the end of the input"});
  }
  if (field_quote_seen && !plain_noted) {
    plain_noted = true;
    note({kPlainQuoteNote});
  }
}

void end_of_input() {
  if (textio::std_in.error != 0) fail_read("input", textio::std_in.error);
  bool plain_noted = false;
  note_quotes(textio::std_in.unclosed_line, textio::std_in.field_quote_seen, "", plain_noted);
  end_program(0);
}

}  // namespace csv
