// The threaded walk of a large file on standard input. Workers take the file's chunks in
// turn, each read at its offset into a stream of the worker's own and walked as one thread
// walks standard input; what each writes is held in a slot of its own and leaves in the
// file's order, so the output is byte for byte that of one thread.
//
// A chunk is the lines that start in its stretch of the file: it begins after the first LF
// at or after its stretch's first byte and ends with the LF that ends the last line starting
// in the stretch, past the stretch's end where that line crosses it (a line longer than a
// stretch belongs to the chunk where it starts, and the chunks it covers are empty). The
// text rules need nothing from the chunk before: a CR, a NUL and the end of a line's text
// stay inside the line, and a Ctrl-Z, which ends the data, ends the output with its chunk
// (the chunks after it are never written), as does the data's end, a failed read or a fatal
// error met in a chunk. A chunk whose data ends before its stretch does (the last chunk's
// always does) reads on once every chunk before it is written, to the data's end, as one
// thread would read there then, however much the file grew. Read with quoted runs, a line is a
// record: a first pass counts the quotes and LFs of each stretch, which give a chunk the quote
// state and the line count at its stretch's start, and it begins after the first LF outside
// quoted runs.
//
//   file   |-------- stretch 0 --------|-------- stretch 1 --------|-- stretch 2 ...
//   lines  |aaaa\nbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\ncc\ndd\nee\nfffffffffff\ngg ...
//   chunks |<----------- chunk 0 ------------->|<------ chunk 1 ------->|...
#pragma once

#include <cstddef>
#include <cstdint>

#include "textin.h"

namespace textio {

// The size of a stretch of the file, whose chunk a worker takes at once. CSVFILTERS_CHUNK=BYTES
// sets another (at least kLeastStretch), and with it the size from which threads walk, so that tests and the
// fuzzers cross many chunks with small inputs.
inline constexpr std::int64_t kStretch = 256 * 1024;
inline constexpr std::int64_t kLeastStretch = 16;

// The size from which a file is walked by threads, in stretches: below it, starting them costs
// more than they save.
inline constexpr std::int64_t kThreadedFromStretches = 64;
inline constexpr std::int64_t kThreadedFrom = kThreadedFromStretches * kStretch;

// The most workers of a walk; of a walk by default into a pipe and into a file.
inline constexpr int kMostThreads = 64;
inline constexpr int kPipeThreads = 4;
inline constexpr int kFileThreads = 8;

// The workers for a walk of the stream: 1 (no threads) unless it is standard input, read
// plain, a regular file of at least kThreadedFrom bytes from its position on, and the process
// may run on two or more processors. Their number is that of the processors, at most
// kMostThreads (kPipeThreads where standard output is a pipe, kFileThreads where it is a
// file); CSVFILTERS_THREADS=N sets it (1 turns threads off).
int walk_threads(const InStream& in);

// What a worker may hold for one line while the chunks before its own are still to be
// written: a line that a filter gathers whole (flipfields) takes more only at its chunk's turn
// to write (await_chunk_turn) and until the line's end, so that the workers hold such lines
// one at a time, as one thread does, and at most this much each besides.
inline constexpr std::size_t kLineHeldEach = 2 * kBuffer;

// Tells whether the calling thread is a worker of a threaded walk.
bool in_worker();

// In a worker of a threaded walk: waits for its chunk's turn to write, the output that the
// worker holds leaving first, and tells whether it came. It never comes where a chunk before
// ends the output: the chunk's output is then dropped, and its walk ends with the block.
bool await_chunk_turn();

// Walks the rest of standard input's file with `threads` workers: filter_chunk(chunk, args)
// walks the stream of each chunk, writing through standard output. Then leaves in `in` what a
// walk of one thread would have: its end, a failed read's error, a field that began with a
// quote, and the descriptor's position after what was read. False, with nothing read or written,
// where the memory for the workers cannot be had or no thread starts: one thread then walks
// it. Where CSVFILTERS_SHOW_WORKERS is set, a note on standard error says how many workers
// walked a chunk with lines: "NAME: threads: W of T walked lines".
bool walk_chunks(InStream& in, int threads, void (*filter_chunk)(InStream&, const void*),
                 const void* args);

}  // namespace textio
