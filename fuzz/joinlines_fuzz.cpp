// Fuzz target: joinlines on any files, named in any order and number, with any read and write
// sizes and failures.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filter_check.h"
#include "joinlines/usage.h"
#include "memsys.h"
#include "model.h"
#include "sys.h"

int joinlines_main(int argc, char** argv);

namespace {

constexpr int kMaxOpen = sys::kMaxOpenFiles;

// What one file gives, each time it is named.
struct Input {
  std::string text;  // what the stream delivers before its end or failure
  std::vector<std::string_view> lines;
  bool fails = false;           // the read at that end fails
  std::size_t whole_lines = 0;  // lines ended by an LF: the cycle in which the end is found
};

// Its lines, or with `quoted` its records; where its read fails, the last of them is what
// the failure cut, and counts with the characters read before it.
void take_input(const memsys::Source& s, bool quoted, Input& in) {
  std::string_view raw = s.data;
  in.fails =
      s.fail_at <= raw.size() && raw.substr(0, s.fail_at).find('\x1a') == std::string_view::npos;
  in.text = model::text_of(raw.substr(0, s.fail_at), quoted);
  if (!quoted) {
    in.lines = model::lines_of(in.text);
    in.whole_lines = std::count(in.text.begin(), in.text.end(), '\n');
    return;
  }
  std::uint64_t unclosed = 0;
  const std::string_view text = in.text;
  const std::size_t end = in.fails ? model::records_end(text, true) : text.size();
  in.lines = model::records_of(text.substr(0, end), unclosed);
  in.whole_lines = in.lines.size();
  if (end < text.size()) in.lines.push_back(text.substr(end));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const filter::Options options = filter::take_options(fdp);
  const bool quoted = options.quoted;
  memsys::Sink sink = memsys::take_sink(fdp);
  auto count = fdp.ConsumeIntegral<std::uint8_t>();
  const int names = count < 240 ? count % 4 + 2 : count < 248 ? count % 2 : count - 248 + 44;
  const int files = fdp.ConsumeIntegralInRange(1, 3);
  // Each name is one of the files, or now and then one that cannot be opened.
  std::vector<int> file_of(names);
  for (int& f : file_of) {
    auto c = fdp.ConsumeIntegral<std::uint8_t>();
    f = c < 250 ? c % files : c % 2 == 0 ? -1 : -2;
  }
  std::vector<memsys::SourcePlan> plans;
  for (int i = 0; i < files; i++) {
    plans.push_back(memsys::take_source_plan(fdp));
    // Long lines are tried with a few names; many names are for the limit on open files.
    if (names > 5) plans.back().pad_len = 0;
  }
  std::vector<memsys::Source> sources;
  for (int i = 0; i < files; i++) {
    std::string bytes =
        i + 1 < files ? fdp.ConsumeRandomLengthString(size) : fdp.ConsumeRemainingBytesAsString();
    sources.push_back(memsys::make_source(plans[i], std::move(bytes)));
  }

  memsys::reset(memsys::Source{"y"}, sink);
  const std::vector<std::string> words = filter::option_words(options);
  std::vector<std::string> args = words;
  for (int i = 0; i < names; i++) {
    int f = file_of[i];
    args.push_back(f == -1 ? "missing" : f == -2 ? "folder" : "f" + std::to_string(f));
  }
  for (int i = 0; i < files; i++) memsys::add_file("f" + std::to_string(i), sources[i]);
  memsys::add_unopenable("missing", ENOENT);
  memsys::add_unopenable("folder", EISDIR);
  int status = memsys::run(joinlines_main, args);
  args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(words.size()));

  if (names < 2) {
    filter::expect_exactly("joinlines", model::crlf(kJoinlinesUsage), -1, "", status);
    memsys::release();
    return 0;
  }
  for (int i = 0; i < names; i++) {
    if (file_of[i] < 0 || i == kMaxOpen) {
      const std::string reason = i == kMaxOpen      ? "at most 47 files can be open at once"
                                 : file_of[i] == -1 ? std::strerror(ENOENT)
                                                    : std::strerror(EISDIR);
      filter::expect_exactly("joinlines", "Open error for " + args[i] + "\r\n", -1,
                             "joinlines: cannot open " + args[i] + ": " + reason + "\n", status);
      model::expect(memsys::bytes_read() == 0, "nothing read after a failed open");
      memsys::release();
      return 0;
    }
  }

  std::vector<Input> inputs(files);
  for (int i = 0; i < files; i++) take_input(sources[i], quoted, inputs[i]);
  std::size_t records = 0;
  for (int f : file_of) records = std::max(records, inputs[f].lines.size());
  std::string want;
  std::size_t room = records * (names + 1);
  for (int f : file_of) room += inputs[f].text.size();
  want.reserve(room);
  for (std::size_t r = 0; r < records; r++) {
    for (int i = 0; i < names; i++) {
      if (i > 0) want += options.separator;
      const auto& lines = inputs[file_of[i]].lines;
      if (r < lines.size()) {
        const std::string_view text = model::before_nul(lines[r]);
        want += quoted ? filter::data_out(text, options.lf) : std::string(text);
      }
    }
    want += options.lf ? "\n" : "\r\n";
  }
  // The first input found failed, in the order of cycles and then of names.
  int failed = -1;
  for (int i = 0; i < names; i++) {
    const Input& in = inputs[file_of[i]];
    if (in.fails && (failed < 0 || in.whole_lines < inputs[file_of[failed]].whole_lines))
      failed = i;
  }
  std::string want_err;
  if (failed >= 0) {
    want_err = "joinlines: cannot read " + args[failed] + ": " + std::strerror(EIO) + "\n";
  } else {
    // Each input's note of a run never closed; the others once a run.
    filter::Noted noted;
    for (int i = 0; i < names; i++) {
      want_err += filter::input_notes("joinlines", inputs[file_of[i]].text, quoted, noted, false,
                                      args[i], options.separator);
    }
  }
  filter::expect_exactly("joinlines", want, failed >= 0 ? -1 : 0, want_err, status);
  if (want.size() <= memsys::out().fail_at)
    model::expect(memsys::open_files() == 0, "every input closed once it ended");
  memsys::release();
  return 0;
}
