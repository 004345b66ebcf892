// Fuzz target: joinlines on any files, named in any order and number, with any read and write
// sizes and failures.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "filter_check.h"
#include "memsys.h"
#include "model.h"

int joinlines_main(int argc, char** argv);

namespace {

constexpr int kMaxOpen = 47;

struct Input {
  std::string text;             // what the stream delivers before its end or failure
  bool fails = false;           // the read at that end fails
  std::size_t whole_lines = 0;  // lines ended by an LF: the cycle in which the end is found
};

Input input_of(const memsys::Source& s) {
  std::string_view raw = s.data;
  Input in;
  in.fails =
      s.fail_at <= raw.size() && raw.substr(0, s.fail_at).find('\x1a') == std::string_view::npos;
  in.text = model::text_of(raw.substr(0, s.fail_at));
  in.whole_lines = std::count(in.text.begin(), in.text.end(), '\n');
  return in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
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
  for (int i = 0; i < files; i++) plans.push_back(memsys::take_source_plan(fdp));
  std::vector<memsys::Source> sources;
  for (int i = 0; i < files; i++) {
    std::string bytes =
        i + 1 < files ? fdp.ConsumeRandomLengthString(size) : fdp.ConsumeRemainingBytesAsString();
    sources.push_back(memsys::make_source(plans[i], std::move(bytes)));
  }

  memsys::reset(memsys::Source{"y"}, sink);
  std::vector<std::string> args;
  for (int i = 0; i < names; i++) {
    int f = file_of[i];
    args.push_back(f == -1 ? "missing" : f == -2 ? "folder" : "f" + std::to_string(f));
  }
  for (int i = 0; i < files; i++) memsys::add_file("f" + std::to_string(i), sources[i]);
  memsys::add_unopenable("missing", ENOENT);
  memsys::add_unopenable("folder", EISDIR);
  int status = memsys::run(joinlines_main, args);

  if (names < 2) {
    filter::expect_exactly(
        "joinlines", model::crlf("joinlines v0.2\nUsage: joinlines file1 file2 [file3 ...]\n"), -1,
        "", status);
    memsys::release();
    return 0;
  }
  for (int i = 0; i < names; i++) {
    if (file_of[i] < 0 || i == kMaxOpen) {
      filter::expect_exactly("joinlines", "Open error for " + args[i] + "\r\n", -1, "", status);
      model::expect(memsys::bytes_read() == 0, "nothing read after a failed open");
      memsys::release();
      return 0;
    }
  }

  std::vector<Input> inputs;
  std::vector<std::vector<std::string_view>> lines;
  std::size_t records = 0;
  for (int f : file_of) inputs.push_back(input_of(sources[f]));
  for (const Input& in : inputs) {
    lines.push_back(model::lines_of(in.text));
    records = std::max(records, lines.back().size());
  }
  std::string want;
  for (std::size_t r = 0; r < records; r++) {
    for (std::size_t i = 0; i < lines.size(); i++) {
      if (i > 0) want += ',';
      if (r < lines[i].size()) want += model::before_nul(lines[i][r]);
    }
    want += "\r\n";
  }
  // The first input found failed, in the order of cycles and then of names.
  int failed = -1;
  for (int i = 0; i < names; i++) {
    if (inputs[i].fails && (failed < 0 || inputs[i].whole_lines < inputs[failed].whole_lines))
      failed = i;
  }
  std::string want_err;
  if (failed >= 0)
    want_err = "joinlines: cannot read " + args[failed] + ": " + std::strerror(EIO) + "\n";
  filter::expect_exactly("joinlines", want, failed >= 0 ? -1 : 0, want_err, status);
  if (want.size() <= memsys::out().fail_at)
    model::expect(memsys::open_files() == 0, "every input closed once it ended");
  memsys::release();
  return 0;
}
