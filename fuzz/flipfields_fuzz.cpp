// Fuzz target: flipfields on any input, column numbers, read and write sizes and failures.
#include <algorithm>
#include <cstdint>
#include <string>

#include "filter_check.h"
#include "flipfields/usage.h"
#include "memsys.h"
#include "model.h"

// Each input is turned into options, two columns, a sink and a source; flipfields_main then runs
// over the in-memory system calls, and its results are checked against a simple model of the
// exchange. The order of draws from the provider decides what each input byte means. The memory
// world is one global, so it is reset before the run and released on both ways out.
int flipfields_main(int argc, char** argv);

namespace {

// Appends the line with fields low and high exchanged; the line unchanged when there is
// nothing to exchange.
void flip(std::string_view line, std::int32_t low, std::int32_t high, bool quoted, char separator,
          std::string& out) {
  std::string_view text = model::before_nul(line);
  auto a = model::field(text, low, quoted, separator);
  auto b = model::field(text, high, quoted, separator);
  if (low == high || !a || !b) {
    out += text;
    return;
  }
  // The appends between pointers need a to lie before b, which the caller ensures with min and
  // max. Exchanging the first and third fields of "a,b,c" appends "", "c", ",b,", "a" and "",
  // giving "c,b,a".
  const char* p = text.data();
  out.append(p, a->data());
  out += *b;
  out.append(a->data() + a->size(), b->data());
  out += *a;
  out.append(b->data() + b->size(), p + text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const filter::Options options = filter::take_options(fdp, false, true);
  const bool quoted = options.quoted;
  // Bytes 250 to 255 give too few arguments, 0 or 1; the others give both.
  const int given =
      fdp.ConsumeIntegral<std::uint8_t>() >= 250 ? fdp.ConsumeIntegralInRange(0, 1) : 2;
  const std::int32_t asked_a = memsys::take_column(fdp);
  const std::int32_t asked_b = memsys::take_column(fdp);
  memsys::Sink sink = memsys::take_sink(fdp);
  memsys::SourcePlan plan = memsys::take_source_plan(fdp);
  const memsys::Source in = memsys::make_source(plan, fdp.ConsumeRemainingBytesAsString());

  // With --header, the columns are given by the names the first line gives them.
  const filter::Named named = filter::names_for(in.data, options, {asked_a, asked_b});
  const std::int32_t a = options.header ? named.columns[0] : asked_a;
  const std::int32_t b = options.header ? named.columns[1] : asked_b;

  memsys::reset(in, sink);
  std::vector<std::string> args =
      options.header ? named.names : std::vector<std::string>{std::to_string(a), std::to_string(b)};
  // Cut before the option words go in front, so that only columns are dropped.
  args.resize(given);
  const std::vector<std::string> words = filter::option_words(options);
  args.insert(args.begin(), words.begin(), words.end());
  int status = memsys::run(flipfields_main, args);
  if (options.header && given == 2 &&
      filter::check_named("flipfields", in, status, options, named)) {
    memsys::release();
    return 0;
  }

  const std::int32_t low = std::min(a, b), high = std::max(a, b);
  // One column stands for both: 5 and -1 pass -1, 5 and 2 pass 5.
  filter::check(
      "flipfields", kFlipfieldsUsage, given < 2, in, status, options, low < 0 ? low : high,
      [&](std::string_view line, std::string& out) {
        flip(line, low, high, quoted, options.separator, out);
      },
      [](std::string_view) { return std::string(); });
  memsys::release();
  return 0;
}
