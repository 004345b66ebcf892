// An operating system in memory beneath the text streams, for the fuzz targets: descriptors
// read from strings in reads of chosen sizes and may fail at a chosen place, standard output
// takes partial writes and may fail, and ending the process returns to the harness.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace memsys {

inline constexpr std::size_t kNever = ~std::size_t{0};
inline constexpr std::size_t kSizedTurns = 1000;

// What a descriptor opened for reading gives.
struct Source {
  std::string data;
  // The most that each read returns, used in turn; after kSizedTurns reads, as much as asked,
  // so that long inputs stay quick.
  std::vector<std::size_t> sizes{kNever};
  std::size_t fail_at = kNever;  // the read that reaches this offset fails with EIO
  // Standard input only: a regular file, read by this many threads (1: a pipe, read by one),
  // in stretches of this many bytes.
  int threads = 1;
  std::size_t stretch = 0;
};

// What standard output takes.
struct Sink {
  std::string data;
  std::vector<std::size_t> sizes{kNever};  // the most that each write takes, as for reads
  std::size_t fail_at = kNever;             // writes fail once this many bytes are taken
  int fail_error = 0;                       // the error they fail with
  bool console = false;
};

// Thrown by sys::exit to end a run.
struct Exit {
  int status;
};

// Thrown by sys::end_thread to end a thread of a run.
struct ThreadEnd {};

// Starts a new world: standard input reads in, standard output is out, nothing else exists.
// Where in.threads > 1, standard input is a regular file, the system has that many
// processors, and the program's threads walk it in stretches of in.stretch bytes.
void reset(Source in, Sink out);

// Frees all that the world holds, so that a fuzz run frees what it took.
void release();

// Makes a name openable: each open of it reads the source from its start.
void add_file(const std::string& name, Source source);

// Makes a name that refuses to open with the error code (a missing file, a directory).
void add_unopenable(const std::string& name, int err);

Sink& out();
const std::string& err();

// The descriptors opened by name and not closed.
int open_files();

// The bytes read so far from files opened by name.
std::size_t bytes_read();

// While one lives, what is allocated belongs to the harness, not to the program: run frees
// what the program still holds when it ends.
class Untracked {
 public:
  Untracked();
  ~Untracked();

 private:
  bool was_;
};

// Runs a program's main on the arguments (the program name is added) and returns its exit
// status; the streams of the text layer start afresh.
int run(int (*main)(int, char**), const std::vector<std::string>& args);

// How the bytes of a source come in, taken from the fuzzer's data before the bytes
// themselves: mostly in small reads that never fail. A run of one byte, with a line end
// after it, may be put in, so that short fuzz inputs can hold lines as long as the reads and
// the input buffer, and longer.
struct SourcePlan {
  std::vector<std::size_t> sizes;
  std::size_t pad_len = 0;
  char pad_byte = 'x';
  std::string_view pad_end;
  std::uint16_t pad_where = 0;
  bool fails = false;
  std::uint16_t fail_where = 0;  // as a fraction of the source's length
  int threads = 1;               // for standard input, as Source has it
  std::size_t stretch = 0;
};

SourcePlan take_source_plan(FuzzedDataProvider& fdp);

// The source for the bytes under the plan.
Source make_source(const SourcePlan& plan, std::string bytes);

// Standard output's sizes of writes, its failure and whether it is a console.
Sink take_sink(FuzzedDataProvider& fdp);

// A column number: mostly small, sometimes any 32-bit value.
std::int32_t take_column(FuzzedDataProvider& fdp);

}  // namespace memsys
