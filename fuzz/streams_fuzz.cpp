// Fuzz target: the text streams. A small program copies standard input to standard output
// through the layer: blocks of lines and parts of long lines, and now and then single
// characters, each written back by one of the output paths. Every block is checked against
// the input and the index the layer keeps of it, the end against the input's end or failure,
// and the output against what was written.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "exits.h"
#include "filter_check.h"
#include "lines.h"
#include "memsys.h"
#include "model.h"

namespace {

using model::expect;
using textio::InStream;
using textio::kCr;

struct Plan {
  std::vector<std::uint8_t> turns;  // a character read where a turn is 0 mod 8, else a block
  std::vector<std::uint8_t> ways;   // how each piece is written back, used in turn
  bool index_commas = true;
  std::string stream;  // what the blocks deliver: the input's text, a last line given its LF
  bool lf_added = false;
  bool read_fails = false;
};

Plan plan;
std::size_t taken = 0;      // how much of plan.stream the program has taken
bool last_by_char = false;  // the last character taken came from read_char
bool part_open = false;     // the last block was a part of a line
std::string want_out;
bool console_exact = false;  // the output to a console is checked as it goes

// The text that the bytes [p, q) of a block stand for: where the block may keep the CR of a
// CR LF, without it.
std::string text_of_run(const char* p, const char* q, bool cr_kept) {
  std::string text(p, q);
  if (cr_kept) {
    std::size_t w = 0;
    for (std::size_t r = 0; r < text.size(); r++) {
      if (!(text[r] == kCr && r + 1 < text.size() && text[r + 1] == '\n')) text[w++] = text[r];
    }
    text.resize(w);
  }
  return text;
}

// Stores the lines of [p, q) into room from out_room, each text copied in 32-byte moves and
// ended by CR LF; returns the place after them.
char* store_run(char* out, const char* p, const char* q, bool cr_kept) {
  while (p < q) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', q - p));
    const char* const stop = lf != nullptr ? lf : q;
    const char* const t = stop - (cr_kept && lf != nullptr && lf > p && lf[-1] == kCr);
    out = textio::wild_copy(out, p, t - p);
    if (lf == nullptr) break;
    out = textio::store_line_end(out);
    p = lf + 1;
  }
  return out;
}

// Writes [p, q), bytes of a padded buffer, back by one of the output paths; now and then a
// run of filler first, so that pieces meet the edge of the output buffer at every place.
void write_back(const char* p, const char* q, bool cr_kept, std::uint8_t way) {
  using namespace textio;
  const std::string text = text_of_run(p, q, cr_kept);
  if ((way & 8) && want_out.size() < 400000) {
    std::string filler((way >> 4) * 4243, 'f');
    want_out += filler;
    put_run(filler.data(), filler.size());
  }
  want_out += model::crlf(text);
  switch (way & 3) {
    case 0:
      put_string(text);
      break;
    case 1:
      // Each text as a run, each line end on its own.
      for (std::string_view rest = text; !rest.empty();) {
        const std::size_t len = std::min(rest.find('\n'), rest.size());
        put_run(rest.data(), len);
        if (len == rest.size()) break;
        if (way & 0x40) {
          out_done(store_line_end(out_room(2)));
        } else {
          put_string("\n");
        }
        rest.remove_prefix(len + 1);
      }
      break;
    default: {
      // Room as the programs ask it, twice the bytes, or exactly what the lines take.
      const std::size_t lines = std::count(text.begin(), text.end(), '\n');
      char* const out = out_room((way & 3) == 2 ? 2 * (q - p) : text.size() + lines);
      out_done(store_run(out, p, q, cr_kept));
    }
  }
  if (way & 4) flush_out();
  if (console_exact)
    expect(memsys::out().data.size() == want_out.size(), "a console holds nothing back");
}

// Checks the block that next_block has just made ready: its bytes are the next of the input,
// its index places every LF and comma, its shape is a block of lines or a part, and the end
// of each line's text stands at its first NUL or its end.
void check_block(const InStream& s) {
  const char* const buf = s.buf();
  expect(!s.eof, "a block comes before the end");
  expect(buf < s.end && s.end <= s.data_end && s.data_end <= buf + textio::kBuffer,
         "a block and the bytes after it lie in the buffer");
  std::vector<std::uint32_t> lfs;
  for (const char* p = buf; p < s.data_end; p++) {
    if (*p == '\n') lfs.push_back(static_cast<std::uint32_t>(p - buf));
  }
  expect(std::equal(s.lf, s.lf_end, lfs.begin(), lfs.end()), "the index holds each LF read");
  if (lfs.empty()) {
    expect(s.end == buf + textio::kBuffer, "a part fills the buffer");
  } else {
    expect(s.end == buf + lfs.back() + 1, "a block of lines ends after its last LF");
  }
  if (s.index_commas) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(s.data_end - buf); i++) {
      expect((s.commas[i / 64] >> (i % 64) & 1) == (buf[i] == ','), "the index marks each comma");
    }
  }
  const bool cr_kept = s.text_end == textio::TextEnd::before_lf;
  const std::string text = text_of_run(buf, s.end, cr_kept);
  expect(plan.stream.compare(taken, text.size(), text) == 0,
         "a block is the next of the input: CRs dropped but before an LF, up to a Ctrl-Z");
  const textio::Block b = textio::block_of(s);
  const char* p = buf;
  for (auto lf = s.lf; p < s.end; lf++) {
    const char* const q = lf != s.lf_end ? buf + *lf : s.end;
    std::string line = text_of_run(p, q + (q != s.end), cr_kept);
    if (q != s.end) line.pop_back();
    expect(textio::text_end(b.text_end, p, q) == p + model::before_nul(line).size(),
           "a line's text ends at its first NUL, else before its line end");
    p = q + 1;
  }
}

// Checks the input's end, which next_block or read_char has found: all of the text taken
// but the bytes of a line that a failed read cut, which next_block leaves after its last
// block and which are then written back; and checks that the end stays.
void check_end(InStream& s, bool by_block, std::uint8_t way) {
  using namespace textio;
  const int error = plan.read_fails ? EIO : 0;
  expect(s.eof, "the end of the input sets the end-of-file indicator");
  expect(s.error == error, "the error indicator tells of a failed read");
  const std::string_view rest = std::string_view(plan.stream).substr(taken);
  const std::string_view cut = by_block ? std::string_view(s.buf(), s.data_end - s.buf()) : "";
  if (plan.read_fails) {
    expect(cut == rest && rest.find('\n') == std::string_view::npos,
           "the characters of the line a failed read cut stay after the last block");
  } else {
    // Only next_block adds the LF of a last line without one: where read_char found the end
    // or took the line's last characters, the end may come without it.
    const bool lf_owed = plan.lf_added && rest == "\n" && (last_by_char || !by_block);
    expect(cut.empty() && (rest.empty() || lf_owed), "all of the input delivered");
  }
  const char* const data_end = s.data_end;
  expect(!next_block(s) && s.eof && s.error == error && s.data_end == data_end,
         "no block after the end");
  expect(read_char(s) == -1 && s.eof && s.error == error, "no character after the end");
  if (!cut.empty()) {
    write_back(cut.data(), cut.data() + cut.size(), false, way);
    taken += cut.size();
  }
}

int cat_main(int, char**) {
  using namespace textio;
  memsys::Untracked checks_owned;  // the checks' strings are the harness's
  csv::set_program_name("cat");
  InStream& s = std_in;
  s.index_commas = plan.index_commas;
  std::uint8_t way = 0;
  bool by_block = false;
  for (std::size_t turn = 0;; turn++) {
    way = plan.ways[turn % plan.ways.size()];
    if (plan.turns[turn % plan.turns.size()] % 8 == 0) {
      // The character after the block: one that the block left, or one from a single read.
      const int c = read_char(s);
      if (c < 0) break;
      expect(taken < plan.stream.size() && c == (plan.stream[taken] & 0xff),
             "a character read is the next of the input");
      taken++;
      last_by_char = true;
      static char one[1 + kPad];  // padded, as the output path's copies want
      one[0] = static_cast<char>(c);
      write_back(one, one + 1, false, way);
      continue;
    }
    by_block = true;
    if (!next_block(s)) break;
    by_block = false;
    if (part_open && last_by_char && taken == plan.stream.size() && plan.stream.back() == '\n' &&
        s.end - s.buf() == 1 && *s.buf() == '\n') {
      // The stream does not see that single reads ended a long line: at the end of the data
      // it gives that line the empty last piece all the same.
      continue;
    }
    check_block(s);
    const bool cr_kept = s.text_end == TextEnd::before_lf;
    write_back(s.buf(), s.end, cr_kept, way);
    taken += text_of_run(s.buf(), s.end, cr_kept).size();
    last_by_char = false;
    part_open = s.lf == s.lf_end;
  }
  check_end(s, by_block, way);
  csv::end_program(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  plan = Plan{};
  for (int i = fdp.ConsumeIntegralInRange(1, 4); i > 0; i--)
    plan.turns.push_back(fdp.ConsumeIntegral<std::uint8_t>());
  for (int i = fdp.ConsumeIntegralInRange(1, 3); i > 0; i--)
    plan.ways.push_back(fdp.ConsumeIntegral<std::uint8_t>());
  plan.index_commas = fdp.ConsumeIntegral<std::uint8_t>() < 224;
  memsys::Sink sink = memsys::take_sink(fdp);
  memsys::SourcePlan source_plan = memsys::take_source_plan(fdp);
  const memsys::Source in = memsys::make_source(source_plan, fdp.ConsumeRemainingBytesAsString());
  std::string_view raw = in.data;
  plan.read_fails =
      in.fail_at <= raw.size() && raw.substr(0, in.fail_at).find('\x1a') == std::string_view::npos;
  plan.stream = model::text_of(raw.substr(0, in.fail_at));
  plan.lf_added = !plan.read_fails && !plan.stream.empty() && plan.stream.back() != '\n';
  if (plan.lf_added) plan.stream += '\n';
  taken = 0;
  last_by_char = part_open = false;
  want_out.clear();
  console_exact = sink.console && sink.fail_at == memsys::kNever;

  memsys::reset(in, sink);
  int status = memsys::run(cat_main, {});
  filter::expect_exactly("cat", want_out, 0, "", status);
  plan = Plan{};
  want_out = std::string{};
  memsys::release();
  return 0;
}
