// Fuzz target: takefield on any input, column number, read and write sizes and failures.
#include <cstdint>
#include <string>

#include "filter_check.h"
#include "memsys.h"
#include "model.h"
#include "takefield/usage.h"

// Draws a command line, an input and an output from the fuzz bytes, runs takefield_main on them in
// memory, and hands the outcome to filter::check with take as the plain model for each line.
int takefield_main(int argc, char** argv);

namespace {

std::string_view take(std::string_view line, std::int32_t column, bool quoted, char separator) {
  return model::field(model::before_nul(line), column, quoted, separator).value_or("");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const filter::Options options = filter::take_options(fdp, true, true);
  const bool quoted = options.quoted;
  const bool usage = fdp.ConsumeIntegral<std::uint8_t>() >= 250;
  const std::int32_t asked = memsys::take_column(fdp);
  memsys::Sink sink = memsys::take_sink(fdp);
  memsys::SourcePlan plan = memsys::take_source_plan(fdp);
  const memsys::Source in = memsys::make_source(plan, fdp.ConsumeRemainingBytesAsString());

  // With --header, the column is given by the name the first line gives it.
  const filter::Named named = filter::names_for(in.data, options, {asked});
  const std::int32_t column = options.header ? named.columns[0] : asked;

  memsys::reset(in, sink);
  std::vector<std::string> args = filter::option_words(options);
  if (!usage) args.push_back(options.header ? named.names[0] : std::to_string(asked));
  int status = memsys::run(takefield_main, args);
  if (options.header && !usage && filter::check_named("takefield", in, status, options, named)) {
    memsys::release();
    return 0;
  }

  // What a line gives: its field, or with --unquote the field's value.
  auto written = [&](std::string_view line) {
    const std::string_view field = take(line, column, quoted, options.separator);
    return options.unquote ? model::value(field) : std::string(field);
  };
  filter::check(
      "takefield", kTakefieldUsage, usage, in, status, options, column,
      [&](std::string_view line, std::string& out) { out += written(line); },
      [&](std::string_view line) { return written(line); });
  memsys::release();
  return 0;
}
