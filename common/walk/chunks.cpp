// The threaded walk of a large file on standard input: chunks handed out in turn, slots that
// hold their output, and the output written in the file's order.
#include "chunks.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "fields.h"
#include "quote.h"
#include "stretches.h"
#include "scan.h"
#include "sys.h"
#include "text.h"
#include "textout.h"

namespace textio {

namespace {

// The slots for each worker: the chunks that the others may finish while one worker is put
// to sleep by the system in the middle of the chunk whose turn it is. More gain a little on
// a busy machine, but each holds a chunk's output: flipfields' is as large as the chunk.
constexpr int kSlotsEach = 3;

struct Slot {
  char* bytes = nullptr;
  std::size_t size = 0;      // held bytes, once done
  std::int64_t chunk = -1;   // -1 while free
  int worker = -1;           // the worker that walks it
  bool done = false;         // the chunk is walked
  bool last = false;         // no chunk after it is written: a Ctrl-Z, a failed read, the end
  int error = 0;             // the read that failed
  std::int64_t read_to = 0;  // the stream's position when it stopped
  std::uint64_t lines = 0;   // the chunk's LFs
  Findings findings;         // what its reading found, its lines counted from its first
};

// What a worker sleeps for; whoever makes it come true wakes that worker alone.
enum class Awaits { nothing, slot, turn };

struct Walk;

struct Worker {
  Walk* walk = nullptr;
  InStream* in = nullptr;
  int index = 0;
  sys::Condition woken;
  Awaits awaits = Awaits::nothing;
  std::int64_t chunk = -1;  // the chunk it walks
  bool walked = false;      // it walked a chunk with lines
  bool writing = false;     // it writes to standard output
  bool ended = false;       // it stopped for good, and is not joined
  std::uintptr_t thread = 0;
};

struct Walk {
  Stretches of;             // the file's, a chunk each, as many as when the walk began
  ReadMode mode;            // standard input's, which each chunk's stream reads in
  Stretch* stretches = nullptr;  // quoted: chunks + 1 of them, the last one past the end
  void (*filter_chunk)(InStream&, const void*) = nullptr;  // the filter's walk of a chunk
  const void* args = nullptr;

  sys::Lock lock;
  sys::Condition finished;  // the thread that started the workers waits for them on it
  Slot slots[kMostThreads * kSlotsEach];
  int slot_count = 0;
  Worker workers[kMostThreads];
  int worker_count = 0;
  int running = 0;            // workers that have neither returned nor ended
  std::int64_t next = 0;      // the next chunk to hand out
  std::int64_t head = 0;      // the next chunk to write
  std::int64_t stop = kNone;  // the last chunk to write, once known
  bool writing = false;       // a thread writes: nobody else may

  // What one thread's walk would have left, gathered as the chunks are written.
  int error = 0;
  std::int64_t read_to = 0;
  std::uint64_t lines = 0;  // the LFs of the chunks written
  Findings findings;

  // A fatal error that ended the output, and its message, which the thread that started the
  // workers writes once they have all stopped.
  bool failed = false;
  char message[512];
  std::size_t message_size = 0;
};

thread_local Worker* current = nullptr;

// Sleeps, the walk's lock held, until ready() is true; `what` says who is to wake it.
template <class Ready>
void await(Worker& me, Awaits what, Ready ready) {
  while (!ready()) {
    me.awaits = what;
    sys::wait(me.woken, me.walk->lock);
  }
  me.awaits = Awaits::nothing;
}

// Wakes the worker where it waits for that; the next wake for it goes to another (it waits
// again where what it waits for has gone meanwhile).
void wake(Worker& worker, Awaits what) {
  if (worker.awaits != what) return;
  worker.awaits = Awaits::nothing;
  sys::wake(worker.woken);
}

// Wakes one worker that waits for a free slot.
void wake_one_for_slot(Walk& w) {
  for (Worker& worker : std::span(w.workers, w.worker_count)) {
    if (worker.awaits == Awaits::slot) return wake(worker, Awaits::slot);
  }
}

Slot* slot_of(Walk& w, std::int64_t chunk) {
  for (Slot& s : std::span(w.slots, w.slot_count)) {
    if (s.chunk == chunk) return &s;
  }
  return nullptr;
}

// Waits until the chunk's turn to be written comes (the chunks before it are written and
// nobody writes); false where it never comes, the output ending before it.
bool await_turn(Worker& me, std::int64_t chunk) {
  Walk& w = *me.walk;
  await(me, Awaits::turn, [&] { return chunk > w.stop || (w.head == chunk && !w.writing); });
  return chunk <= w.stop;
}

// The output ends with the chunk: the workers that wait for a slot, or for a turn that will
// not come, are woken to see it.
void stop_at(Walk& w, std::int64_t chunk) {
  if (chunk >= w.stop) return;
  w.stop = chunk;
  for (Worker& worker : std::span(w.workers, w.worker_count)) {
    if (worker.awaits == Awaits::slot || (worker.awaits == Awaits::turn && worker.chunk > chunk))
      wake(worker, worker.awaits);
  }
}

// Writes n bytes at p to standard output, the lock let go meanwhile and the walk marked as
// writing, so that no other thread writes. Called with the lock held, its turn come.
void write_alone(Walk& w, const char* p, std::size_t n) {
  w.writing = current->writing = true;
  sys::unlock(w.lock);
  write_out(p, n);
  sys::lock(w.lock);
  w.writing = current->writing = false;
}

// Writes the chunks whose turn has come and that are walked, in order, as long as no other
// thread writes; frees their slots. Called with the lock held.
void write_ready(Walk& w) {
  while (!w.writing && w.head <= w.stop) {
    Slot* s = slot_of(w, w.head);
    if (s == nullptr || !s->done) return;
    write_alone(w, s->bytes, s->size);
    w.findings.add(s->findings, w.lines);
    w.lines += s->lines;
    if (s->last) {
      w.error = s->error;
      w.read_to = s->read_to;
    }
    s->chunk = -1;
    w.head++;
    wake_one_for_slot(w);
    if (const Slot* turn = slot_of(w, w.head); turn != nullptr)
      wake(w.workers[turn->worker], Awaits::turn);
  }
}

// A worker's slot is full in the middle of its chunk: once the chunk's turn comes, what it
// holds leaves at once; a chunk after the last to be written is dropped, and its walk ends
// with the block it is in. Tells whether the output was kept.
bool hand_on_held(OutStream& out) {
  Worker& me = *current;
  Walk& w = *me.walk;
  sys::lock(w.lock);
  const bool kept = await_turn(me, me.chunk);
  if (kept) write_alone(w, out.buf, out.pos - out.buf);
  sys::unlock(w.lock);
  out.pos = out.buf;
  if (!kept) me.in->eof = true;
  return kept;
}

void hand_on(OutStream& out) {
  hand_on_held(out);
}

// A fatal error in a worker: a failed write, or one met in its chunk. The output ends there,
// once the chunk's turn comes, after the output before it, and the error is raised once every
// worker has stopped; in a chunk whose output is never written, one thread never meets the
// error. The worker stops for good where it stands.
void fail_in_worker(OutStream& out, std::initializer_list<std::string_view> message) {
  Worker& me = *current;
  Walk& w = *me.walk;
  const bool raised = me.writing || hand_on_held(out);
  sys::lock(w.lock);
  if (raised) {
    w.writing = false;
    stop_at(w, w.head - 1);
    w.failed = true;
    for (std::string_view part : message) {
      const std::size_t n = std::min(part.size(), sizeof w.message - w.message_size);
      std::memcpy(w.message + w.message_size, part.data(), n);
      w.message_size += n;
    }
  }
  me.ended = true;
  if (--w.running == 0) sys::wake(w.finished);
  sys::unlock(w.lock);
  sys::end_thread();
}

// The data ends inside a worker's chunk: its turn is awaited, as one thread reads there only
// once the chunks before are written, and the file may have grown by then. False where the
// turn never comes.
bool turn_at_data_end(InStream&) {
  Worker& me = *current;
  sys::lock(me.walk->lock);
  const bool kept = await_turn(me, me.chunk);
  sys::unlock(me.walk->lock);
  return kept;
}

// Walks one chunk's lines into the slot.
void walk_chunk(Worker& me, std::int64_t chunk, Slot& slot) {
  Walk& w = *me.walk;
  OutStream& out = std_out;
  out.buf = out.pos = slot.bytes;
  out.full = out.buf + 2 * w.of.size;
  out.end = out.full + kOutRoom + kCopySlack;
  // The last chunk takes whatever comes after the stretches, the file having grown.
  bool last = chunk + 1 == w.of.count;
  const std::int64_t stretch = w.of.from + chunk * w.of.size;
  std::int64_t stretch_end = last ? kNone : stretch + w.of.size;
  const Stretch* const sums = w.stretches;
  const QuoteState run = w.mode.quoted ? sums[chunk].quotes.after({}) : QuoteState{};
  LineStart start = first_line_in(w.of, w.mode, stretch, stretch_end, run);
  // Where the data ends before the stretch does (or the file does, for the last chunk), the
  // chunk looks again at its turn, as the last one: the file may have grown by then.
  if (start.ended && !start.ctrl_z && turn_at_data_end(*me.in)) {
    last = true;
    stretch_end = kNone;
    start = first_line_in(w.of, w.mode, stretch, stretch_end, run);
  }
  slot.last = last || start.ended;
  slot.error = 0;
  slot.read_to = start.ended ? start.end : stretch;
  slot.lines = 0;
  slot.findings = {};
  if (start.at < 0) {
    // The chunk's lines cannot be found: as a read that failed where they begin.
    slot.error = sys::last_error();
    slot.last = true;
  } else if (start.at != kNone) {
    InStream& in = *me.in;
    open_range(in, w.of.fd, start.at, stretch_end, w.mode);
    in.data_start = chunk == 0;
    in.at_data_end = turn_at_data_end;
    if (w.mode.quoted) {
      in.lines_before = sums[chunk].lfs + start.lfs;
      in.range_run = !last ? sums[chunk + 1].quotes.after({}) : QuoteState{};
    }
    const std::uint64_t before = in.lines_before;
    w.filter_chunk(in, w.args);
    me.walked = true;
    slot.lines = in.lines_before - before;
    slot.findings = in.findings.from_line_after(before);
    slot.error = in.error;
    // Where the data ended before the chunk did (the file was cut short), nothing follows.
    slot.last |= in.ctrl_z || in.error != 0 || !in.range_done;
    slot.read_to = in.at - in.after_ctrl_z;
  }
}

// A worker: takes the next chunk while there is a free slot for it, walks it, and writes
// what is ready.
void work(void* worker) {
  Worker& me = *static_cast<Worker*>(worker);
  Walk& w = *me.walk;
  current = &me;
  OutStream& out = std_out;
  out.ready = true;
  out.console = false;
  out.hand_on = hand_on;
  out.fail = fail_in_worker;
  sys::lock(w.lock);
  for (;;) {
    Slot* slot = nullptr;
    await(me, Awaits::slot, [&] {
      if (w.next >= w.of.count || w.next > w.stop) return true;
      slot = slot_of(w, -1);
      return slot != nullptr;
    });
    if (slot == nullptr) break;
    const std::int64_t chunk = me.chunk = w.next++;
    slot->chunk = chunk;
    slot->worker = me.index;
    slot->done = false;
    sys::unlock(w.lock);
    walk_chunk(me, chunk, *slot);
    sys::lock(w.lock);
    slot->size = out.pos - out.buf;
    slot->done = true;
    if (slot->last) stop_at(w, chunk);
    write_ready(w);
  }
  // The workers that wait for a slot see that none is needed any more.
  for (Worker& other : std::span(w.workers, w.worker_count)) wake(other, Awaits::slot);
  if (--w.running == 0) sys::wake(w.finished);
  sys::unlock(w.lock);
}

// Readies a quoted walk: the stretches counted by `threads` threads, then their sums, the
// walk ending with the first where the data ends. False where no thread starts.
bool count_quoted(Walk& w, int threads) {
  const std::int64_t count = count_stretches(w.of, w.slot_count, threads, w.stretches);
  if (count < 0) return false;
  w.of.count = count;
  return true;
}

// The number in the environment variable, or 0 where it gives none; at most `most`.
std::int64_t number_from(const char* name, std::int64_t most) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return 0;
  std::int64_t n = 0;
  for (const char* p = text; *p != '\0'; p++) {
    if (*p < '0' || *p > '9') return 0;
    n = std::min(n * 10 + (*p - '0'), most);
  }
  return n;
}

// The stretch's size: kStretch, or what CSVFILTERS_CHUNK sets.
std::int64_t stretch_size() {
  const std::int64_t asked = number_from("CSVFILTERS_CHUNK", kStretch);
  return asked > 0 ? std::max(asked, kLeastStretch) : kStretch;
}

// Notes how many workers walked lines, where CSVFILTERS_SHOW_WORKERS asks for it.
void show_workers(const Walk& w) {
  const char* show = std::getenv("CSVFILTERS_SHOW_WORKERS");
  if (show == nullptr || *show == '\0') return;
  int walked = 0;
  for (const Worker& worker : std::span(w.workers, w.worker_count)) walked += worker.walked;
  char a[16], b[16];
  const char* a_end = std::to_chars(a, a + sizeof a, walked).ptr;
  const char* b_end = std::to_chars(b, b + sizeof b, w.worker_count).ptr;
  flush_out();
  report({"threads: ",
          {a, static_cast<std::size_t>(a_end - a)},
          " of ",
          {b, static_cast<std::size_t>(b_end - b)},
          " walked lines"});
}

// Readies the walk of the rest of the stream's file by `threads` workers: its stretches, and
// the memory of its slots and the workers' streams. False where the file's size cannot be
// had or the memory cannot.
bool ready_walk(Walk& w, InStream& in, int threads) {
  w.of.fd = in.fd;
  w.of.size = stretch_size();
  const std::int64_t size = sys::file_size(in.fd, w.of.from);
  w.of.count = std::max<std::int64_t>((size - w.of.from + w.of.size - 1) / w.of.size, 0);
  // Where no chunk is written (the file shrank to its position meanwhile), nothing was read.
  w.read_to = w.of.from;
  w.mode = in;
  sys::init(w.lock);
  sys::init(w.finished);
  bool ready = size >= 0;
  if (w.mode.quoted) {
    // A count of stretches that a 32-bit size cannot hold is as much out of memory.
    const auto count = static_cast<std::uint64_t>(w.of.count) + 1;
    if (count <= SIZE_MAX / sizeof(Stretch))
      w.stretches =
          static_cast<Stretch*>(std::calloc(static_cast<std::size_t>(count), sizeof(Stretch)));
    ready &= w.stretches != nullptr;
  }
  // A slot takes what its chunk's output takes, a stream what its blocks take: the memory is
  // untouched until written. A chunk's lines written twice as long (every line empty, CR LF
  // for each LF) fit below 2 chunks, so a worker seldom has to wait for its chunk's turn
  // before the chunk ends: only where its last line runs far past its stretch.
  const std::size_t slot_bytes = static_cast<std::size_t>(2 * w.of.size) + kOutRoom + kCopySlack;
  w.slot_count = threads * kSlotsEach;
  for (Slot& s : std::span(w.slots, w.slot_count)) {
    s.bytes = static_cast<char*>(std::malloc(slot_bytes));
    ready &= s.bytes != nullptr;
  }
  w.worker_count = threads;
  for (int i = 0; i < threads; i++) {
    Worker& worker = w.workers[i];
    worker.walk = &w;
    worker.index = i;
    sys::init(worker.woken);
    void* const stream = std::malloc(sizeof(InStream));
    worker.in = stream != nullptr ? new (stream) InStream : nullptr;
    ready &= worker.in != nullptr;
  }
  return ready;
}

// Starts the workers and waits until each has returned or stopped for good; returns how many
// started. This thread only waits: a worker that meets a fatal error in a chunk that is never
// written stops where it stands, which this thread, with the program's end to come, cannot.
int run_workers(Walk& w, int threads) {
  sys::widen_pipe(1, kPipeSize);
  sys::lock(w.lock);
  w.running = threads;
  int started = 0;
  while (started < threads &&
         sys::start_thread(work, &w.workers[started], w.workers[started].thread))
    started++;
  w.running -= threads - started;
  while (w.running > 0) sys::wait(w.finished, w.lock);
  sys::unlock(w.lock);
  for (const Worker& worker : std::span(w.workers, started)) {
    if (!worker.ended) sys::join_thread(worker.thread);
  }
  return started;
}

// Frees what ready_walk took, and the walk.
void free_walk(Walk& w, int threads) {
  for (Slot& s : std::span(w.slots, w.slot_count)) std::free(s.bytes);
  // A stream holds nothing to release: its memory goes back as it is.
  for (Worker& worker : std::span(w.workers, threads)) std::free(worker.in);
  std::free(w.stretches);
  std::free(&w);
}

}  // namespace

bool in_worker() {
  return current != nullptr;
}

bool await_chunk_turn() {
  return hand_on_held(std_out);
}

int walk_threads(const InStream& in) {
  if (&in != &std_in) return 1;
  std::int64_t at = 0;
  const std::int64_t size = sys::file_size(in.fd, at);
  if (size < 0 || size - at < kThreadedFromStretches * stretch_size()) return 1;
  const std::int64_t asked = number_from("CSVFILTERS_THREADS", kMostThreads);
  if (asked > 0) return static_cast<int>(asked);
  // Into a pipe or a file, writing the output bounds the speed (the pipe's reader, the
  // system's copy into the file): more threads than a few only take the memory's bandwidth
  // from it (measured in docs/performance.md).
  std::int64_t out_at = 0;
  const int most = sys::widen_pipe(1, kPipeSize)    ? kPipeThreads
                   : sys::file_size(1, out_at) >= 0 ? kFileThreads
                                                    : kMostThreads;
  return std::min(sys::processors(), most);
}

bool walk_chunks(InStream& in, int threads, void (*filter_chunk)(InStream&, const void*),
                 const void* args) {
  // Its conditions and slots, for the most threads it may run: from malloc, as the C++ library's
  // operator new would bring its exceptions' thread-local storage along.
  void* const room = std::malloc(sizeof(Walk));
  if (room == nullptr) return false;
  Walk& w = *new (room) Walk;
  w.filter_chunk = filter_chunk;
  w.args = args;
  threads = std::min(threads, kMostThreads);
  int started = 0;
  if (ready_walk(w, in, threads) && (!w.mode.quoted || count_quoted(w, threads)))
    started = run_workers(w, threads);
  if (w.failed) {
    if (w.message_size == 0) fail_out({});
    fail_out({{w.message, w.message_size}});
  }
  if (started > 0) {
    in.error = w.error;
    in.findings = w.findings;
    in.drained = in.eof = true;
    sys::seek(in.fd, w.read_to);
    show_workers(w);
  }
  // The memory of a worker that stopped for good stays: it may still look at it.
  bool any_ended = false;
  for (const Worker& worker : std::span(w.workers, started)) any_ended |= worker.ended;
  if (!any_ended) free_walk(w, threads);
  return started > 0;
}

}  // namespace textio
