// The checks of a run of takefield or flipfields: filters of standard input that write one
// output line per input line.
#pragma once

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "memsys.h"
#include "model.h"

namespace filter {

// Appends the output line for an input line, without its line end.
using LineOut = std::function<void(std::string_view line, std::string& out)>;
// The most that a program may write of a line that a failed read cut: any start of it, and
// never the line end, so that the line cannot pass for whole.
using CutOut = std::function<std::string(std::string_view line)>;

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
    model::expect(memsys::err() == want_err, "standard error");
    model::expect(status == want_status, "exit status");
  }
}

inline void check(const std::string& name, std::string_view usage, bool took_usage,
                  const memsys::Source& in, int status, const LineOut& line_out,
                  const CutOut& cut_out) {
  if (took_usage) {
    expect_exactly(name, model::crlf(usage), -1, "", status);
    return;
  }
  std::string_view raw = in.data;
  const bool read_fails =
      in.fail_at <= raw.size() && raw.substr(0, in.fail_at).find('\x1a') == std::string_view::npos;
  const std::string text = model::text_of(raw.substr(0, in.fail_at));
  // The lines ended by an LF before the failure, and what follows the last of them.
  const std::size_t last_lf = text.rfind('\n');
  const std::size_t whole =
      read_fails ? (last_lf == std::string::npos ? 0 : last_lf + 1) : text.size();
  std::string want;
  model::for_each_line(std::string_view(text).substr(0, whole), [&](std::string_view line) {
    line_out(line, want);
    want += "\r\n";
  });
  if (!read_fails) {
    expect_exactly(name, want, 0, "", status);
    return;
  }

  // The lines before the failure are all written; of the line it cut, at most a start.
  const std::string read_message = name + ": cannot read input: " + std::strerror(EIO) + "\n";
  const std::string& out = memsys::out().data;
  const std::string most = want + cut_out(std::string_view(text).substr(whole));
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
