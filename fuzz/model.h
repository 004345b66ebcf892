// What the streams and programs must make of their input, written the plain way (whole
// strings, split and joined) to check the fuzzed runs against; and the checks' failure.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace model {

// Stops the fuzzer with a finding when a property does not hold.
inline void expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
  }
}

// Like expect(got == want), telling where they part.
inline void expect_same(std::string_view got, std::string_view want, const char* what) {
  if (got == want) return;
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
  std::fprintf(stderr, "got %zu bytes, want %zu; they part at %zu\n", got.size(), want.size(), i);
  auto show = [i](const char* name, std::string_view s) {
    std::size_t from = i < 40 ? 0 : i - 40;
    std::fprintf(stderr, "%s:", name);
    for (char c : s.substr(from, 80)) std::fprintf(stderr, " %02x", c & 0xff);
    std::fprintf(stderr, "\n");
  };
  show("got ", got);
  show("want", want);
  expect(false, what);
}

// The text a stream delivers: every CR dropped, nothing from the first Ctrl-Z on; with
// `quoted`, without a UTF-8 byte-order mark that starts it.
inline std::string text_of(std::string_view raw, bool quoted = false) {
  std::string text(raw.substr(0, raw.find('\x1a')));
  std::erase(text, '\r');
  if (quoted && text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  return text;
}

// Calls f on each line of a text, without its LF; a final piece without LF is a line when
// it is not empty.
template <typename F>
void for_each_line(std::string_view text, F f) {
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    f(text.substr(0, lf));
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
  }
}

inline std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for_each_line(text, [&](std::string_view line) { lines.push_back(line); });
  return lines;
}

// The records of a text read with quoted runs: a quote opens a run and the next closes it, and
// an LF ends a record only outside runs. A run that the end of the text closes ends its record
// there, at the text's last LF. unclosed_line tells the line on which that run opened (0 when
// none did).
inline std::vector<std::string_view> records_of(std::string_view text,
                                                std::uint64_t& unclosed_line) {
  std::vector<std::string_view> records;
  bool in_run = false;
  std::size_t start = 0;
  std::size_t opened = 0;
  for (std::size_t i = 0; i < text.size(); i++) {
    if (text[i] == '"') {
      in_run = !in_run;
      if (in_run) opened = i;
    } else if (text[i] == '\n' && !in_run) {
      records.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  unclosed_line = 0;
  if (start < text.size()) {
    std::size_t end = text.size();
    if (in_run && text.back() == '\n') end--;
    records.push_back(text.substr(start, end - start));
  }
  if (in_run) {
    unclosed_line =
        1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + opened, '\n'));
  }
  return records;
}

// The end of the text's last record that an LF ends: after that LF, or 0 where there is none.
inline std::size_t records_end(std::string_view text, bool quoted) {
  bool in_run = false;
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size(); i++) {
    if (quoted && text[i] == '"') in_run = !in_run;
    if (text[i] == '\n' && !in_run) end = i + 1;
  }
  return end;
}

// The line (from 1) of the text's first field that begins with a quote, at a line's start or
// after a separator; 0 where none does.
inline std::uint64_t field_quote_line(std::string_view text, char separator = ',') {
  std::uint64_t line = 1;
  for (std::size_t i = 0; i < text.size(); i++) {
    if (text[i] == '"' && (i == 0 || text[i - 1] == separator || text[i - 1] == '\n')) return line;
    if (text[i] == '\n') line++;
  }
  return 0;
}

// The line (from 1) of the first NUL of the text that ends its line's text before the line's
// end: one that no LF ending its line follows (with `quoted`, an LF outside quoted runs, or the
// text's last, which ends a run never closed; a last line without one gets it); 0 where none
// does.
inline std::uint64_t nul_line(std::string_view text, bool quoted = false) {
  bool in_run = false;
  for (std::size_t i = 0; i < text.size(); i++) {
    if (quoted && text[i] == '"') in_run = !in_run;
    if (text[i] != '\0') continue;
    if (i + 1 == text.size() || (text[i + 1] == '\n' && (!in_run || i + 2 == text.size())))
      continue;
    return 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + i, '\n'));
  }
  return 0;
}

// The line of the first quote that, read with quoted runs, opens one inside a field: after a
// byte that is no separator, LF or quote. 0 where none does.
inline std::uint64_t inner_quote_line(std::string_view text, char separator = ',') {
  bool in_run = false;
  for (std::size_t i = 0; i < text.size(); i++) {
    if (text[i] != '"') continue;
    const char before = i == 0 ? '\n' : text[i - 1];
    if (!in_run && before != separator && before != '\n' && before != '"')
      return 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + i, '\n'));
    in_run = !in_run;
  }
  return 0;
}

// The part of a line that the programs look at: up to its first NUL.
inline std::string_view before_nul(std::string_view line) {
  return line.substr(0, line.find('\0'));
}

// Field k of a line (numbered from 0), or nullopt when the line has fewer fields. With
// `quoted`, only the separators outside quoted runs separate, the line starting outside one.
inline std::optional<std::string_view> field(std::string_view line, std::int64_t k,
                                             bool quoted = false, char separator = ',') {
  if (k < 0) return std::nullopt;
  bool in_run = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size(); i++) {
    if (quoted && line[i] == '"') in_run = !in_run;
    if (line[i] != separator || in_run) continue;
    if (k == 0) return line.substr(start, i - start);
    k--;
    start = i + 1;
  }
  if (k > 0) return std::nullopt;
  return line.substr(start);
}

// Every field of a line, in one pass, as field() finds them one at a time.
inline std::vector<std::string_view> fields(std::string_view line, bool quoted = false,
                                            char separator = ',') {
  std::vector<std::string_view> all;
  bool in_run = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size(); i++) {
    if (quoted && line[i] == '"') in_run = !in_run;
    if (line[i] != separator || in_run) continue;
    all.push_back(line.substr(start, i - start));
    start = i + 1;
  }
  all.push_back(line.substr(start));
  return all;
}

// The value of a field: each quote that opens or closes a quoted run taken away, a doubled
// quote inside a run written once.
inline std::string value(std::string_view field) {
  std::string v;
  bool in_run = false;
  for (std::size_t i = 0; i < field.size(); i++) {
    if (field[i] != '"') {
      v += field[i];
    } else if (in_run && i + 1 < field.size() && field[i + 1] == '"') {
      v += '"';
      i++;
    } else {
      in_run = !in_run;
    }
  }
  return v;
}

// The text with every LF written as CR LF.
inline std::string crlf(std::string_view text) {
  std::string s;
  s.reserve(text.size() + text.size() / 8);
  for (std::size_t lf; (lf = text.find('\n')) != std::string_view::npos;) {
    s.append(text.substr(0, lf)).append("\r\n");
    text.remove_prefix(lf + 1);
  }
  return s.append(text);
}

}  // namespace model
