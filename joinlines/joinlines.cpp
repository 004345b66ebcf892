// joinlines: pastes files side by side, joining their lines with commas.
// Unlike paste -d,: every argument is a file (no -), one name gives the usage text, a file
// that cannot be opened stops the program before any is read, and lines leave with CR LF.
#include <cstdint>
#include <string_view>

#include "exits.h"
#include "textio.h"
#include "usage.h"

namespace {

using textio::InStream;

// A line longer than this, or one that does not lie whole in the input block, is read in
// pieces of this size; memory stays fixed whatever the length of the lines.
constexpr std::size_t kPiece = textio::kBlock;

char piece_buf[kPiece];

// The record being written: whether an input has given a character yet, and the commas owed
// for the inputs before it, each of which gave an empty text. A record whose inputs all
// turn out to have ended is not written at all.
bool record_started;
int commas_owed;

void start_record() {
  if (record_started) return;
  record_started = true;
  for (; commas_owed > 0; commas_owed--) textio::put_char(',');
}

// Writes the text of the next line of in to the record when that line lies whole in the input
// block, found by windows of the scan's marks; false, with nothing read, when it does not.
template <class Scan>
[[gnu::always_inline]] inline bool paste_whole_line(InStream& in) {
  const char* const text = in.pos;
  for (const char* window = text; window < in.end; window += Scan::kWindow) {
    const std::uint64_t stops =
        Scan::marks(window).stop & textio::marks_before<Scan>(window, in.end);
    if (stops == 0) continue;
    const char* const text_end = textio::first_marked<Scan>(window, stops);
    const char* lf = text_end;
    if (*text_end == '\0') {
      lf = textio::find_any<'\n'>(text_end, in.end);
      if (lf == in.end) return false;
    }
    start_record();
    textio::put_run(text, text_end - text);
    in.pos += lf + 1 - text;
    return true;
  }
  return false;
}

// Writes the text of the next line of in to the record: up to its LF, or up to a NUL, after
// which the rest of the line is read but not written. A line that ends in the middle of a
// failed read still counts with the characters taken before the failure.
template <class Scan>
[[gnu::always_inline]] inline void paste_line(InStream& in) {
  if (paste_whole_line<Scan>(in)) return;
  bool past_nul = false;
  for (;;) {
    std::string_view piece = textio::read_line_view(in, piece_buf, kPiece);
    if (piece.empty() && in.error != 0) piece = {piece_buf, in.taken};
    if (piece.empty()) return;
    start_record();
    const bool ends = piece.back() == '\n';
    if (!past_nul) {
      const char* end = piece.data() + piece.size() - (ends ? 1 : 0);
      const char* text_end = textio::find_any<'\0'>(piece.data(), end);
      past_nul = text_end != end;
      textio::put_run(piece.data(), text_end - piece.data());
    }
    if (ends || in.eof) return;
  }
}

// Opens every input before any is read; a failed open ends the program the way the usage
// exit does, with its own message. The stream layer refuses an open beyond its limit, so no
// more than sys::kMaxOpenFiles inputs are stored.
void open_inputs(int n, char** names, InStream** inputs) {
  for (int i = 0; i < n; i++) {
    InStream* s = textio::open_in(names[i]);
    if (s == nullptr) {
      textio::put_string("Open error for ");
      textio::put_name(names[i]);
      textio::put_string("\n");
      csv::exit_after_key();
    }
    inputs[i] = s;
  }
}

// The first input whose read failed, reported once every input has ended.
struct Failure {
  const char* name = nullptr;
  int error = 0;
};

// Writes one record: the next line of every input still open, in order, each input that has
// run out giving an empty text. Closes the inputs that end; returns how many did.
template <class Scan>
[[gnu::always_inline]] inline int paste_record(InStream** inputs, int n, char** names,
                                               Failure& failure) {
  record_started = false;
  commas_owed = 0;
  int ended = 0;
  for (int i = 0; i < n; i++) {
    if (InStream* s = inputs[i]; s != nullptr) {
      paste_line<Scan>(*s);
      if (s->eof) {
        if (s->error != 0 && failure.name == nullptr) failure = {names[i], s->error};
        textio::close_in(s);
        inputs[i] = nullptr;
        ended++;
      }
    }
    if (i < n - 1) {
      if (record_started) {
        textio::put_char(',');
      } else {
        commas_owed++;
      }
    }
  }
  if (record_started) textio::put_char('\n');
  return ended;
}

// Writes every record until all inputs have ended.
template <class Scan>
[[gnu::always_inline]] inline void paste_all(InStream** inputs, int n, char** names,
                                             Failure& failure) {
  for (int remaining = n; remaining > 0;)
    remaining -= paste_record<Scan>(inputs, n, names, failure);
}

void paste_all_base(InStream** inputs, int n, char** names, Failure& failure) {
  paste_all<textio::BaseScan>(inputs, n, names, failure);
}

#if defined(TEXTIO_AVX2)
[[gnu::target("avx2")]] void paste_all_avx2(InStream** inputs, int n, char** names,
                                            Failure& failure) {
  paste_all<textio::Avx2Scan>(inputs, n, names, failure);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  csv::program_name = "joinlines";
  argv = sys::arguments(argc, argv);
  if (argc < 3) csv::usage_exit(kJoinlinesUsage);

  const int n = argc - 1;
  InStream* inputs[sys::kMaxOpenFiles];
  open_inputs(n, argv + 1, inputs);
  auto paste = paste_all_base;
#if defined(TEXTIO_AVX2)
  if (textio::avx2_usable()) paste = paste_all_avx2;
#endif
  Failure failure;
  paste(inputs, n, argv + 1, failure);
  if (failure.name != nullptr) csv::fail_read(textio::shown_name(failure.name), failure.error);
  csv::end_program(0);
}
