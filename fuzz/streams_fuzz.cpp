// Fuzz target: the text streams. A small program copies standard input to standard output
// through the layer: line reads of changing capacity (copying, or returning a line in place)
// and single-character reads, each piece written back by one of the output paths. Every read
// is checked against the line read's rules, and the output against the input.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filter_check.h"
#include "memsys.h"
#include "model.h"
#include "exits.h"
#include "textio.h"

namespace {

using model::expect;

constexpr char kFill = '\xa5';

struct Plan {
  std::vector<std::size_t> capacities;  // used in turn; 1 stands for a single-character read
  std::vector<std::uint8_t> ways;       // how each piece is written back, used in turn
  std::string text;                     // what standard input must deliver
  bool read_fails = false;
};

Plan plan;
std::string delivered;
std::string want_out;
bool console_exact = false;  // the output to a console is checked as it goes

// Writes a piece back by one of the output paths; now and then a run of filler first, so
// that pieces meet the edge of the output block at every place.
void write_back(std::string_view piece, std::uint8_t way) {
  using namespace textio;
  if ((way & 3) == 3 && want_out.size() < 200000) {
    std::string filler((way >> 3) * 2113, 'f');
    want_out += filler;
    put_run(filler.data(), filler.size());
  }
  want_out += model::crlf(piece);
  if ((way & 3) == 2) {
    for (char c : piece) put_char(c);
  } else if ((way & 3) == 1) {
    bool lf = piece.ends_with('\n');
    put_run(piece.data(), piece.size() - lf);
    if (lf) put_char('\n');
  } else {
    put_string(piece);
  }
  if (way & 4) flush_out();
  if (console_exact)
    expect(memsys::out().data.size() == want_out.size(), "a console holds nothing back");
}

// Checks one line read of capacity n that returned len, and adds what it took to delivered.
// Returns whether the input has ended.
bool check_line_read(const char* buf, std::size_t n, std::size_t len) {
  const textio::InStream& s = textio::std_in;
  const std::string_view rest = std::string_view(plan.text).substr(delivered.size());
  auto untouched = [&](std::size_t from) {
    for (std::size_t i = from; i < std::min(n, from + 256); i++) {
      if (buf[i] != kFill) return false;
    }
    return true;
  };
  if (len > 0) {
    std::string_view piece(buf, len);
    expect(len <= n - 1, "a piece holds at most n - 1 characters");
    // Between the NUL and the capacity the read may leave what it copied in whole blocks.
    expect(buf[len] == '\0' && untouched(n), "a NUL after the piece, nothing beyond n");
    expect(rest.starts_with(piece), "the pieces are the input, without CRs, up to a Ctrl-Z");
    expect(piece.find('\n') >= len - 1, "an LF ends a piece");
    bool stopped = piece.back() == '\n' || len == n - 1;
    expect(s.eof == !stopped, "end of file is set by the read that finds no further character");
    expect(stopped || len == rest.size(), "a piece ends at an LF, at n - 1, or at the end");
    expect(s.error == 0, "a read that failed delivers no line");
    delivered += piece;
    return false;
  }
  expect(s.eof, "no line means end of file");
  if (s.error == 0) {
    expect(untouched(0), "nothing stored when nothing was taken");
    expect(rest.empty(), "no line before the end of the input");
  } else {
    expect(s.error == EIO && plan.read_fails, "only a failed read sets the error indicator");
    expect(rest.find('\n') == std::string_view::npos && rest.size() < n - 1,
           "a failed read took the rest of the last line");
    if (rest.empty()) {
      expect(untouched(0), "nothing stored when nothing was taken");
    } else {
      expect(std::string_view(buf, rest.size()) == rest && buf[rest.size()] == '\0',
             "the characters taken by a failed read stay in the buffer");
    }
    delivered += rest;
  }
  return true;
}

int cat_main(int, char**) {
  using namespace textio;
  memsys::Untracked checks_owned;  // the checks' strings are the harness's
  csv::program_name = "cat";
  for (std::size_t turn = 0;; turn++) {
    std::size_t n = plan.capacities[turn % plan.capacities.size()];
    std::uint8_t way = plan.ways[turn % plan.ways.size()];
    if (n == 1) {
      int c = read_char(std_in);
      if (c < 0) {
        expect(std_in.eof && delivered == plan.text, "no character before the end");
        break;
      }
      expect(plan.text.size() > delivered.size() && c == (plan.text[delivered.size()] & 0xff),
             "a character read is the next of the input");
      delivered += static_cast<char>(c);
      write_back(std::string(1, static_cast<char>(c)), way);
      continue;
    }
    std::unique_ptr<char[]> buf(new char[n]);
    std::memset(buf.get(), kFill, n);
    std::size_t len = 0;
    if (way & 0x20) {
      // The line read that returns a whole line where it lies, else reads as read_line does.
      const std::string_view line = read_line_view(std_in, buf.get(), n);
      len = line.size();
      if (line.data() != buf.get()) {
        expect(len > 0 && len <= n - 1 && line.back() == '\n', "a line in place is whole");
        std::memcpy(buf.get(), line.data(), len);
        buf[len] = '\0';
      }
    } else {
      len = read_line(std_in, buf.get(), n);
    }
    if (check_line_read(buf.get(), n, len)) break;
    write_back(std::string_view(buf.get(), len), way);
  }
  expect(delivered == plan.text, "all of the input delivered");
  expect(std_in.error == (plan.read_fails ? EIO : 0), "the error indicator tells of a failed read");
  char buf[4];
  std::memset(buf, kFill, sizeof buf);
  expect(read_line(std_in, buf, sizeof buf) == 0 && buf[0] == kFill && read_char(std_in) == -1,
         "the end is sticky");
  csv::end_program(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  plan = Plan{};
  for (int i = fdp.ConsumeIntegralInRange(1, 4); i > 0; i--) {
    auto c = fdp.ConsumeIntegral<std::uint8_t>();
    plan.capacities.push_back(c < 200   ? c % 12 + 1
                              : c < 250 ? fdp.ConsumeIntegralInRange<std::size_t>(2, 70000)
                                        : 65536);
  }
  for (int i = fdp.ConsumeIntegralInRange(1, 3); i > 0; i--)
    plan.ways.push_back(fdp.ConsumeIntegral<std::uint8_t>());
  memsys::Sink sink = memsys::take_sink(fdp);
  memsys::SourcePlan source_plan = memsys::take_source_plan(fdp);
  const memsys::Source in = memsys::make_source(source_plan, fdp.ConsumeRemainingBytesAsString());
  std::string_view raw = in.data;
  plan.read_fails =
      in.fail_at <= raw.size() && raw.substr(0, in.fail_at).find('\x1a') == std::string_view::npos;
  plan.text = model::text_of(raw.substr(0, in.fail_at));
  delivered.clear();
  want_out.clear();
  console_exact = sink.console && sink.fail_at == memsys::kNever;

  memsys::reset(in, sink);
  int status = memsys::run(cat_main, {});
  filter::expect_exactly("cat", want_out, 0, "", status);
  plan = Plan{};
  delivered = std::string{};
  want_out = std::string{};
  memsys::release();
  return 0;
}
