// joinlines: pastes files side by side, joining their lines with commas.
#include <cstring>

#include "textio.h"

namespace {

using textio::InStream;

// More names than the stream layer can open fail at the first open beyond its limit, so the
// table never fills.
constexpr int kMaxInputs = 128;

// Holds one record until the cycle knows whether it is written. A longer record is written
// in parts as it is built, so memory stays fixed.
constexpr std::size_t kRecordBuffer = 65536;

char record[kRecordBuffer];
std::size_t record_len;

void spill() {
  textio::put_run(record, record_len);
  record_len = 0;
}

// Appends the text of the next line of in to the record: up to its LF, or up to a NUL, after
// which the rest of the line is skipped. A line longer than the room left is read on until it
// ends, so the inputs stay aligned line for line. Returns whether any character was taken.
bool take_line(InStream& in) {
  bool took = false;
  bool cut = false;
  for (;;) {
    if (kRecordBuffer - record_len < 2) spill();
    char* p = record + record_len;
    const std::size_t room = kRecordBuffer - record_len;
    std::size_t got = textio::read_line(in, p, room);
    // The characters taken before a failed read still count, a NUL among them too.
    if (got == 0 && in.error != 0) got = in.taken;
    if (got == 0) return took;
    took = true;
    const bool ends = p[got - 1] == '\n';
    if (!cut) {
      const char* end = p + (ends ? got - 1 : got);
      const char* text_end = textio::find_any<'\0'>(p, end);
      cut = text_end != end;
      record_len += text_end - p;
    }
    if (ends || in.eof) return true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace textio;
  program_name = "joinlines";
  argv = take_arguments(argc, argv);
  if (argc < 3) usage_exit("joinlines v0.2\nUsage: joinlines file1 file2 [file3 ...]\n");

  // Every input is opened before any is read; a failed open ends the program the way the
  // usage exit does, with its own message.
  const int n = argc - 1;
  InStream* inputs[kMaxInputs];
  for (int i = 0; i < n; i++) {
    InStream* s = open_in(argv[i + 1]);
    if (s == nullptr) {
      put_string("Open error for ");
      put_name(argv[i + 1]);
      put_string("\n");
      exit_after_key();
    }
    inputs[i] = s;
  }

  int open = n;
  const char* failed_name = nullptr;
  int failed_error = 0;
  while (open > 0) {
    record_len = 0;
    bool took = false;
    for (int i = 0; i < n; i++) {
      if (InStream* s = inputs[i]; s != nullptr) {
        took |= take_line(*s);
        if (s->eof) {
          if (s->error != 0 && failed_name == nullptr) {
            failed_name = argv[i + 1];
            failed_error = s->error;
          }
          close_in(s);
          inputs[i] = nullptr;
          open--;
        }
      }
      if (i < n - 1) {
        if (record_len == kRecordBuffer) spill();
        record[record_len++] = ',';
      }
    }
    // The cycle in which every input was found ended and gave nothing writes no record; a
    // final line without LF still has its record.
    if (took) {
      put_run(record, record_len);
      put_char('\n');
    }
  }
  if (failed_name != nullptr) fail_read(shown_name(failed_name), failed_error);
  end_program(0);
}
