// joinlines: pastes files side by side, joining their lines with commas (or --separator).
// Unlike paste -d,: every argument is a file (no -), one name gives the usage text, a file
// that cannot be opened stops the program before any is read, and lines leave with CR LF.
#include <algorithm>
#include <cstdint>

#include "args.h"
#include "exits.h"
#include "lines.h"
#include "sys.h"
#include "usage.h"

namespace {

using textio::Block;
using textio::InStream;

// An input and where its reading stands (its stream nullptr once it has ended). What its
// stream told is kept for the notes at the end.
struct Input {
  textio::LineCursor c;
  const char* name;
  textio::Findings facts;
};

// The first input whose read failed, reported once every input has ended.
struct Failure {
  const char* name = nullptr;
  int error = 0;
};

// The byte written between the lines of a record: the separator that the inputs are read with.
char joiner = ',';

// The record being written: whether an input has given a character yet, and the separators
// owed for the inputs before it, each of which gave an empty text. A record whose inputs all
// turn out to have ended is not written at all.
struct Record {
  bool started = false;
  int joiners_owed = 0;
};

void start(Record& r) {
  if (r.started) return;
  r.started = true;
  for (; r.joiners_owed > 0; r.joiners_owed--) textio::put_run(&joiner, 1);
}

// Writes the text of in's next line to the record: up to its LF, or up to a NUL, after which
// the rest of the line is read but not written; across parts, for a line longer than the
// buffer. An input that ends is closed; a line cut by a failed read counts with the
// characters taken before the failure.
void paste_line(Input& in, Record& r, Failure& failure) {
  for (;;) {
    if (textio::block_taken(in.c) && !textio::next_block(in.c)) {
      InStream& s = *in.c.s;
      if (s.buf() != s.data_end) {
        start(r);
        const textio::Piece cut = textio::cut_piece(in.c);
        textio::put_data({cut.p, static_cast<std::size_t>(cut.t - cut.p)});
      }
      if (s.error != 0 && failure.name == nullptr) failure = {in.name, s.error};
      in.facts = s.findings;
      textio::close_in(in.c.s);
      in.c.s = nullptr;
      return;
    }
    start(r);
    const textio::Piece piece = textio::take_piece(in.c);
    textio::put_data({piece.p, static_cast<std::size_t>(piece.t - piece.p)});
    if (piece.ends_line) return;
  }
}

// Writes one record a line at a time, reading on where an input needs its next block. Out of
// line: it runs only where a block ends, and inlined into the batch walk it would take that
// loop's registers (built for the base instruction set, as kernels.h says).
[[gnu::noinline]] void paste_record(Input* inputs, int n, Failure& failure) {
  Record r;
  for (int i = 0; i < n; i++) {
    if (inputs[i].c.s != nullptr) paste_line(inputs[i], r, failure);
    if (i < n - 1) {
      if (r.started) {
        textio::put_run(&joiner, 1);
      } else {
        r.joiners_owed++;
      }
    }
  }
  if (r.started) textio::put_data("\n");
}

// How many records every open input has whole lines for in its block, with the bytes they
// take (twice the lines' of a block with LFs inside quoted runs, each of which may leave as
// CR LF), as many as the output's room holds; 0 when an input needs its next block first.
std::size_t batch_size(const Input* inputs, int n, std::size_t& bytes) {
  std::size_t batch = SIZE_MAX;
  for (int i = 0; i < n; i++) {
    if (inputs[i].c.s != nullptr)
      batch = std::min<std::size_t>(batch, inputs[i].c.b.lf_end - inputs[i].c.lf);
  }
  for (; batch > 0; batch /= 2) {
    bytes = batch * (n + 1);
    for (int i = 0; i < n; i++) {
      const textio::LineCursor& c = inputs[i].c;
      if (c.s != nullptr)
        bytes += (c.b.inner != nullptr ? 2 : 1) * (c.b.buf + c.lf[batch - 1] + 1 - c.p);
    }
    if (bytes <= textio::kOutRoom) break;
  }
  return batch;
}

// Stores the text of in's next line, which lies whole in its block, and the separator after it;
// with kPlain, the block holds no rare byte and no LF inside a quoted run; with kLf, an LF
// inside a run stays as it is.
template <bool kPlain, bool kLf>
[[gnu::always_inline]] inline char* store_text(textio::LineCursor& c, char* out, char separator) {
  if (c.s != nullptr) {
    const std::uint32_t lf = *c.lf++;
    const char* const end = c.b.buf + lf;
    const char* const t = kPlain ? textio::text_end<textio::TextEnd::at_lf>(c.p, end)
                                 : textio::text_end(c.b.text_end, c.p, end);
    char* const from = out;
    out = textio::wild_copy<64>(out, c.p, t - c.p);
    if (!kPlain && !kLf && c.inner != nullptr && textio::has_inner_lfs(c.inner, lf)) {
      out = textio::expand_lfs(from, out);
      c.inner = textio::inner_after(c.inner, lf);
    }
    c.p = end + 1;
  }
  *out = separator;
  return out + 1;
}

// Writes the records of a batch straight into the output, with fixed work a line: the last
// comma of each record becomes its line end. Two inputs, the usual case, are held in
// registers, as local copies that no store into the output can change.
template <bool kPlain, bool kLf>
[[gnu::always_inline]] inline void paste_batch(Input* inputs, int n, std::size_t batch,
                                               std::size_t bytes) {
  char* out = textio::out_room(bytes);
  const char separator = joiner;
  if (n == 2) {
    textio::LineCursor first = inputs[0].c;
    textio::LineCursor second = inputs[1].c;
    for (std::size_t r = 0; r < batch; r++) {
      out = store_text<kPlain, kLf>(first, out, separator);
      out = textio::store_line_end<kLf>(store_text<kPlain, kLf>(second, out, separator) - 1);
    }
    inputs[0].c = first;
    inputs[1].c = second;
  } else {
    for (std::size_t r = 0; r < batch; r++) {
      for (int i = 0; i < n; i++) out = store_text<kPlain, kLf>(inputs[i].c, out, separator);
      out = textio::store_line_end<kLf>(out - 1);
    }
  }
  textio::out_done(out);
}

// Tells whether an input has ended or its block holds no rare byte and no LF inside a quoted
// run.
bool plain(const Input& in) {
  return in.c.s == nullptr ||
         (in.c.b.text_end == textio::TextEnd::at_lf && in.c.b.inner == nullptr);
}

// Writes every record until all inputs have ended; with kLf, every LF as LF alone.
template <bool kLf>
struct PasteAll {
  template <class Kernels>
  [[gnu::always_inline]] static void run(Input* inputs, int& n, Failure& failure) {
    for (;;) {
      if (std::none_of(inputs, inputs + n, [](const Input& in) { return in.c.s != nullptr; }))
        return;
      std::size_t bytes = 0;
      if (const std::size_t batch = batch_size(inputs, n, bytes); batch == 0) {
        paste_record(inputs, n, failure);
      } else if (std::all_of(inputs, inputs + n, plain)) {
        paste_batch<true, kLf>(inputs, n, batch, bytes);
      } else {
        paste_batch<false, kLf>(inputs, n, batch, bytes);
      }
    }
  }
};

// Opens every input, read in `mode`, before any is read; a failed open ends the program the way the
// usage exit does, with its own message, and its reason on standard error. The stream layer refuses
// an open beyond its limit, so no more than sys::kMaxOpenFiles inputs are stored.
void open_inputs(int n, char** names, const textio::ReadMode& mode, Input* inputs) {
  // The lines are pasted whole: their commas need no index. A plain reading watches the runs
  // that --quoted would read, for its note.
  textio::ReadMode pasted = mode;
  pasted.index_commas = false;
  pasted.watch_runs = !mode.quoted;
  for (int i = 0; i < n; i++) {
    std::string_view why;
    InStream* s = textio::open_in(names[i], pasted, why);
    if (s == nullptr) {
      textio::put_string("Open error for ");
      textio::put_name(names[i]);
      textio::put_string("\n");
      csv::note({"cannot open ", textio::shown_name(names[i]), ": ", why});
      csv::exit_after_key(false);
    }
    inputs[i] = {{s}, names[i], {}};
  }
}

}  // namespace

int main(int argc, char** argv) {
  csv::set_program_name("joinlines");
  argv = sys::arguments(argc, argv);
  const csv::Options options = csv::take_options(argc, argv);
  csv::check_arguments(argc, argv, 2, csv::kAnyNumber, 0, kJoinlinesAbout, kJoinlinesUsage);

  int n = argc - 1;
  Input inputs[sys::kMaxOpenFiles];
  joiner = options.read.separator;
  open_inputs(n, argv + 1, options.read, inputs);
  Failure failure;
  if (textio::data_lf) {
    textio::run_fastest<PasteAll<true>>(inputs, n, failure);
  } else {
    textio::run_fastest<PasteAll<false>>(inputs, n, failure);
  }
  if (failure.name != nullptr) csv::fail_read(textio::shown_name(failure.name), failure.error);
  csv::Noted noted;
  for (int i = 0; i < n; i++) {
    // Records leave whole: the readings write other bytes only where a run holds an LF.
    textio::Findings facts = inputs[i].facts;
    if (!facts.lf_in_run) facts.field_quote_line = 0;
    csv::note_input(facts, textio::shown_name(inputs[i].name), joiner, noted);
  }
  csv::end_program(0);
}
