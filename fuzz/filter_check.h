// The checks of a run of takefield or flipfields: filters of standard input that write one
// output line per input line.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "memsys.h"
#include "model.h"

namespace filter {

// Appends the output line for an input line, without its line end.
using LineOut = std::function<void(std::string_view line, std::string& out)>;
// The most that a program may write of a line that a failed read cut: any start of it, and
// never the line end, so that the line cannot pass for whole.
using CutOut = std::function<std::string(std::string_view line)>;

// The options a run takes, drawn from one byte: bit 0 is --quoted (the bit that ConsumeBool
// took before the other options came, so that the corpus keeps its meaning), bit 1 --lf, bit 2
// their order, bits 3 and 4 the separator (a comma, unless a semicolon or a TAB), bit 5
// --unquote, which only takefield takes (it implies --quoted), and bit 6 --header, which
// joinlines does not take (it implies --quoted too).
struct Options {
  bool quoted;
  bool lf;
  bool lf_first;
  char separator;
  bool unquote;
  bool header;
};

inline Options take_options(FuzzedDataProvider& fdp, bool unquote_taken = false,
                            bool header_taken = false) {
  const auto b = fdp.ConsumeIntegral<std::uint8_t>();
  const int sep = b >> 3 & 3;
  const char separator = sep == 2 ? ';' : sep == 3 ? '\t' : ',';
  const bool unquote = unquote_taken && (b & 32) != 0;
  const bool header = header_taken && (b & 64) != 0;
  return {
      (b & 1) != 0 || unquote || header, (b & 2) != 0, (b & 4) != 0, separator, unquote, header};
}

// The words of the options, as they come before the other arguments.
inline std::vector<std::string> option_words(const Options& o) {
  std::vector<std::string> words;
  if (o.unquote) {
    words.push_back("--unquote");
  } else if (o.quoted && (!o.header || o.lf_first)) {
    // --header reads as CSV with --quoted given or not.
    words.push_back("--quoted");
  }
  if (o.lf) words.insert(o.lf_first ? words.begin() : words.end(), "--lf");
  if (o.separator == ';') words.insert(words.begin(), "--separator=;");
  if (o.separator == '\t') words.push_back("--separator=tab");
  if (o.header) words.insert(o.lf_first ? words.end() : words.begin(), "--header");
  return words;
}

// With --header: the names a run gives in place of column numbers, each the value of that
// field of the data's first line (or, where the line has no such field, or one whose value
// starts with "--", which the command line takes for an option, a name that none of its fields
// has), and the columns they name (-1 for none: the first field of that value).
struct Named {
  std::vector<std::string> names;
  std::vector<std::int32_t> columns;
};

inline Named names_for(std::string_view raw, const Options& o,
                       const std::vector<std::int32_t>& asked) {
  const std::string text = model::text_of(raw, o.quoted);
  std::uint64_t unclosed = 0;
  const std::vector<std::string_view> records =
      o.quoted ? model::records_of(text, unclosed) : model::lines_of(text);
  std::vector<std::string> values;
  std::size_t longest = 0;
  if (!records.empty()) {
    for (std::string_view f : model::fields(model::before_nul(records[0]), o.quoted, o.separator)) {
      values.push_back(o.quoted ? model::value(f) : std::string(f));
      longest = std::max(longest, values.back().size());
    }
  }
  Named named;
  for (const std::int32_t k : asked) {
    const bool has =
        k >= 0 && static_cast<std::size_t>(k) < values.size() && !values[k].starts_with("--");
    named.names.push_back(has ? values[k] : std::string(longest + 1, '\x01'));
    const auto at = std::find(values.begin(), values.end(), named.names.back());
    named.columns.push_back(at == values.end() ? -1
                                               : static_cast<std::int32_t>(at - values.begin()));
  }
  return named;
}

// The data as it leaves: each LF as CR LF, or with --lf as it stands.
inline std::string data_out(std::string_view data, bool lf) {
  return lf ? std::string(data) : model::crlf(data);
}

// The message of a failed write, which a reader gone from a pipe does not get.
inline std::string write_message(const std::string& name) {
  const memsys::Sink& s = memsys::out();
  if (s.fail_error == EPIPE) return "";
  return name + ": cannot write output: " + std::strerror(s.fail_error) + "\n";
}

// Checks output, messages and status against an output that does not depend on where the
// input was cut: cut short where writes fail, with their message.
inline void expect_exactly(const std::string& name, const std::string& want, int want_status,
                           const std::string& want_err, int status) {
  const memsys::Sink& s = memsys::out();
  if (want.size() > s.fail_at) {
    model::expect_same(s.data, std::string_view(want).substr(0, s.fail_at),
                       "output kept up to the failed write");
    model::expect(memsys::err() == write_message(name), "message of a failed write");
    model::expect(status == -1, "status of a failed write");
  } else {
    model::expect_same(s.data, want, "output");
    model::expect_same(memsys::err(), want_err, "standard error");
    model::expect(status == want_status, "exit status");
  }
}

// The notes given once a run, however many inputs tell them: which have been.
struct Noted {
  bool nul = false;
  bool inner_quote = false;
  bool plain_quote = false;
};

// The words that name a separator in the note of a field that begins with a quote.
inline std::string separator_words(char separator) {
  if (separator == ',') return "commas";
  if (separator == '\t') return "TABs";
  const auto c = static_cast<unsigned char>(separator);
  if (c >= ' ' && c < 0x7f) return std::string{'\'', separator, '\''};
  constexpr char kHex[] = "0123456789abcdef";
  return std::string("byte 0x") + kHex[c >> 4] + kHex[c & 15];
}

// The notes of an input read to its end: a NUL that ended a line's text before its end and,
// where `fields` are read (not by joinlines), a quote inside a field that opened a run (each
// once a run), a quoted run that the end closed, and a field that begins with a quote in a
// plain reading (once a run; by joinlines, where a quoted reading's run would hold an LF).
// `file` names the input, or is empty.
inline std::string input_notes(const std::string& name, std::string_view text, bool quoted,
                               Noted& noted, bool fields, const std::string& file = "",
                               char separator = ',') {
  const std::string head = name + ": " + (file.empty() ? "" : file + ": ");
  std::string notes;
  if (const std::uint64_t line = model::nul_line(text, quoted); line != 0 && !noted.nul) {
    noted.nul = true;
    notes += head + "a NUL ended the text of line " + std::to_string(line) +
             "; UTF-16 text (what spreadsheets save as \"Unicode text\") has one in every "
             "character, and is read so\n";
  }
  if (const std::uint64_t line = quoted && fields ? model::inner_quote_line(text, separator) : 0;
      line != 0 && !noted.inner_quote) {
    noted.inner_quote = true;
    notes += head + "the quote inside a field on line " + std::to_string(line) +
             " opened a quoted run; other CSV readers take such a quote as a character\n";
  }
  std::uint64_t unclosed = 0;
  if (quoted) model::records_of(text, unclosed);
  if (unclosed != 0) {
    notes += head + "the quote opened on line " + std::to_string(unclosed) +
             " is never closed: its field runs to the end of the input\n";
  }
  std::uint64_t quote_line = quoted ? 0 : model::field_quote_line(text, separator);
  // Records leave joinlines whole: the readings differ only where a run holds an LF.
  if (!fields && quote_line != 0) {
    std::uint64_t open = 0;
    if (model::records_of(text, open).size() == model::lines_of(text).size()) quote_line = 0;
  }
  if (quote_line != 0 && !noted.plain_quote) {
    noted.plain_quote = true;
    notes += head + "a field begins with a double quote on line " + std::to_string(quote_line) +
             "; " + separator_words(separator) +
             " inside quotes were read as separators (--quoted reads them as CSV)\n";
  }
  return notes;
}

// What a miss says of a text's first line (read as CSV) after the name: its first five names,
// each cut to 24 bytes, and the likely cause where its bytes show one.
inline std::string miss_said(std::string_view text, char separator) {
  std::uint64_t unclosed = 0;
  const std::string_view first = model::before_nul(model::records_of(text, unclosed)[0]);
  const std::vector<std::string_view> fields = model::fields(first, true, separator);
  std::string said = ", whose names are ";
  for (std::size_t i = 0; i < fields.size() && i < 5; i++) {
    std::string name = model::value(fields[i]);
    for (char& c : name) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    if (name.size() > 24) name = name.substr(0, 24) + "...";
    said += (i == 0 ? "" : i + 1 == fields.size() ? " and " : ", ") + ("\"" + name + "\"");
  }
  if (fields.size() > 5) said += " and " + std::to_string(fields.size() - 5) + " more";
  const std::string iconv = ": convert the text first, with iconv -f UTF-16 -t UTF-8";
  if (first.starts_with("\xFF\xFE") || first.starts_with("\xFE\xFF"))
    return said + "; it starts with a UTF-16 byte-order mark" + iconv;
  if (model::nul_line(text, true) == 1)
    return said + "; it holds NULs, as UTF-16 text does" + iconv;
  if (model::value(fields[0]).starts_with("\xEF\xBB\xBF"))
    return said + "; the first starts with a UTF-8 byte-order mark (EF BB BF)";
  if (fields.size() != 1) return said;
  for (const char c : {',', ';', '\t'}) {
    if (c == separator || first.find(c) == std::string_view::npos) continue;
    said += "; it holds no ";
    said += separator == '\t' ? std::string("TAB") : "\"" + std::string(1, separator) + "\"";
    said += c == '\t' ? std::string(" but holds TABs: give --separator=tab")
                      : " but holds \"" + std::string(1, c) + "\": give --separator=\"" +
                            std::string(1, c) + "\"";
    break;
  }
  return said;
}

// Checks a run with --header that ends before the walk: where the first line could not be read
// whole (the read failed first) or lacks a name. Returns false where the walk is to be checked.
inline bool check_named(const std::string& name, const memsys::Source& in, int status,
                        const Options& o, const Named& named) {
  std::string_view raw = in.data;
  const bool read_fails =
      in.fail_at <= raw.size() && raw.substr(0, in.fail_at).find('\x1a') == std::string_view::npos;
  const std::string text = model::text_of(raw.substr(0, in.fail_at), o.quoted);
  if (read_fails && model::records_end(text, o.quoted) == 0) {
    expect_exactly(name, "", -1, name + ": cannot read input: " + std::strerror(EIO) + "\n",
                   status);
    return true;
  }
  std::string err;
  const std::string said = text.empty() ? "" : miss_said(text, o.separator);
  for (std::size_t i = 0; i < named.names.size(); i++) {
    if (named.columns[i] >= 0) continue;
    err += name + ": no column is named \"" + named.names[i] +
           (text.empty() ? "\": the input is empty\n" : "\" in the first line" + said + "\n");
  }
  if (err.empty()) return false;
  expect_exactly(name, "", -1, err, status);
  return true;
}

// Checks a filter that writes one output line for each line of its input, or, with `quoted`,
// for each record, in which an LF inside a quoted run leaves as CR LF (with --lf, every LF of
// the data as LF alone). `watched` is the column that is noted where no line has it.
inline void check(const std::string& name, std::string_view usage, bool took_usage,
                  const memsys::Source& in, int status, const Options& options,
                  std::int32_t watched, const LineOut& line_out, const CutOut& cut_out) {
  const bool quoted = options.quoted;
  if (took_usage) {
    expect_exactly(name, model::crlf(usage), -1, "", status);
    return;
  }
  std::string_view raw = in.data;
  const bool read_fails =
      in.fail_at <= raw.size() && raw.substr(0, in.fail_at).find('\x1a') == std::string_view::npos;
  const std::string text = model::text_of(raw.substr(0, in.fail_at), quoted);
  // The records ended by an LF before the failure, and what follows the last of them.
  const std::size_t whole = read_fails ? model::records_end(text, quoted) : text.size();
  std::uint64_t unclosed = 0;
  const std::string_view done = std::string_view(text).substr(0, whole);
  std::string want;
  bool column_seen = false;
  for (std::string_view r : quoted ? model::records_of(done, unclosed) : model::lines_of(done)) {
    column_seen =
        column_seen ||
        model::field(model::before_nul(r), watched, quoted, options.separator).has_value();
    std::string out;
    line_out(r, out);
    want += quoted ? data_out(out, options.lf) : out;
    want += options.lf ? "\n" : "\r\n";
  }
  if (!read_fails) {
    Noted noted;
    std::string notes = input_notes(name, text, quoted, noted, true, "", options.separator);
    if (!text.empty() && !column_seen) {
      notes +=
          name + ": no line had column " + std::to_string(watched) + " (columns count from 0)\n";
    }
    expect_exactly(name, want, 0, notes, status);
    return;
  }

  // The lines before the failure are all written; of the line it cut, at most a start.
  const std::string read_message = name + ": cannot read input: " + std::strerror(EIO) + "\n";
  const std::string& out = memsys::out().data;
  std::string cut = cut_out(std::string_view(text).substr(whole));
  if (quoted) cut = data_out(cut, options.lf);
  const std::string most = want + cut;
  model::expect(status == -1, "status of a failed read");
  if (memsys::err() == read_message) {
    model::expect(out.starts_with(want), "lines before a failed read");
    model::expect(most.starts_with(out), "at most a start of the line a failed read cut");
  } else {
    // The write failed first, or failed while the read failure was being reported.
    model::expect(memsys::err() == write_message(name), "message of a failed write");
    model::expect(out.size() == memsys::out().fail_at, "output up to the failed write");
    model::expect(most.starts_with(out), "output before a failed write");
  }
}

}  // namespace filter
