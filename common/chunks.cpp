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
#include "messages.h"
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

// No line starts before the data's end.
constexpr std::int64_t kNone = INT64_MAX;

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

// Of a stretch, read quoted: its quotes and LFs up to the data's end, and how it ended. Once
// counted, the sums of the stretches before each: whether a quoted run is open at its first
// byte (our quote rule is a toggle, so the state is their parity) and the LFs before it.
struct Stretch {
  std::uint64_t quotes = 0;
  std::uint64_t lfs = 0;
  bool last = false;     // a Ctrl-Z or a failed read: the data ends in it
  bool counted = false;  // while they are counted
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
  int fd = 0;
  std::int64_t from = 0;    // where the file is read from
  std::int64_t chunk = 0;   // the stretch's size
  std::int64_t chunks = 0;  // the chunks of its size when the walk began
  bool index_commas = true;
  bool index_quotes = false;
  bool quoted = false;
  char separator = ',';
  Stretch* stretches = nullptr;  // quoted: chunks + 1 of them, the last one past the end
  void (*walk)(InStream&, const void*) = nullptr;
  const void* args = nullptr;

  sys::Lock lock;
  sys::Condition finished;  // the thread that started the workers waits for them on it (and
                            // the counters of a quoted walk for the stretches before theirs)
  Slot slots[kMostThreads * kSlotsEach];
  int slot_count = 0;
  Worker workers[kMostThreads];
  int worker_count = 0;
  int running = 0;            // workers that have neither returned nor ended
  std::int64_t next = 0;      // the next chunk to hand out
  std::int64_t counted = 0;   // quoted: the stretches before this one are counted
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

// Where a chunk's lines start: the first byte in [at, limit) that starts a line, `from` or
// the byte after an LF (outside quoted runs, read quoted, `run` being the state at `at`);
// with the LFs in [at, start).
struct LineStart {
  std::int64_t at;  // kNone where none does; -1 where a read fails
  std::uint64_t lfs = 0;
  bool ended = false;    // the data ends before `limit` (at a Ctrl-Z, or where it runs out)
  bool ctrl_z = false;   // at a Ctrl-Z
  std::int64_t end = 0;  // where: after the Ctrl-Z, or the data's end
};

// A chunk looks for its start only in its own stretch, so that a line longer than many
// stretches is read through once, by the chunk where it starts, and not by each of them.
LineStart first_line_in(const Walk& w, std::int64_t at, std::int64_t limit, bool run) {
  if (at <= w.from) return {w.from};
  // A little first, as most lines are short; then more at a time. The byte before `at` comes
  // first: an LF there (outside runs: an LF changes no state) makes `at` a line's start.
  char buf[16 * 1024];
  std::int64_t p = at - 1;
  LineStart found{kNone};
  for (std::size_t want = 512; p + 1 < limit; want = sizeof buf) {
    // No further than the limit's byte: a stretch may be smaller than a read.
    const std::ptrdiff_t n = sys::read_at(
        w.fd, buf, static_cast<std::size_t>(std::min<std::int64_t>(want, limit - p)), p);
    if (n < 0) return {-1};
    const char* const end = buf + n;
    const char* lf = nullptr;
    if (!w.quoted) {
      lf = static_cast<const char*>(std::memchr(buf, '\n', n));
    } else {
      for (const char* q = buf; q != end && lf == nullptr; q++) {
        if (p + (q - buf) < at) {
          if (*q == '\n' && !run) lf = q;
        } else if (*q == kQuote) {
          run = !run;
        } else if (*q == '\n') {
          if (!run) lf = q;
          // The lines are counted for the notes: an LF inside a run counts too.
          found.lfs++;
        }
      }
    }
    // A Ctrl-Z before the line's start ends the data there.
    const char* const stop = lf != nullptr ? lf : end;
    const void* const z = std::memchr(buf, kCtrlZ, stop - buf);
    if (n == 0 || z != nullptr) {
      found.ended = true;
      found.ctrl_z = z != nullptr;
      found.end = z != nullptr ? p + (static_cast<const char*>(z) - buf) + 1 : p;
      return found;
    }
    if (lf != nullptr) {
      const std::int64_t start = p + (lf - buf) + 1;
      found.at = start < limit ? start : kNone;
      return found;
    }
    p += n;
  }
  return found;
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
  out.full = out.buf + 2 * w.chunk;
  out.end = out.full + kOutRoom + kCopySlack;
  // The last chunk takes whatever comes after the stretches, the file having grown.
  bool last = chunk + 1 == w.chunks;
  const std::int64_t stretch = w.from + chunk * w.chunk;
  std::int64_t stretch_end = last ? kNone : stretch + w.chunk;
  const Stretch* const sums = w.stretches;
  const bool run = w.quoted && sums[chunk].quotes % 2 != 0;
  LineStart start = first_line_in(w, stretch, stretch_end, run);
  // Where the data ends before the stretch does (or the file does, for the last chunk), the
  // chunk looks again at its turn, as the last one: the file may have grown by then.
  if (start.ended && !start.ctrl_z && turn_at_data_end(*me.in)) {
    last = true;
    stretch_end = kNone;
    start = first_line_in(w, stretch, stretch_end, run);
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
    open_range(in, w.fd, start.at, stretch_end);
    in.index_commas = w.index_commas;
    in.index_quotes = w.index_quotes;
    in.separator = w.separator;
    in.at_data_end = turn_at_data_end;
    if (w.quoted) {
      in.quoted = true;
      in.lines_before = sums[chunk].lfs + start.lfs;
      in.range_run = !last && sums[chunk + 1].quotes % 2 != 0;
    }
    const std::uint64_t before = in.lines_before;
    w.walk(in, w.args);
    me.walked = true;
    slot.lines = in.lines_before - before;
    slot.findings = in.findings.from_line_after(before);
    slot.error = in.error;
    // Where the data ended before the chunk did (the file was cut short), nothing follows.
    slot.last |= in.ctrl_z || in.error != 0 || !in.range_done;
    slot.read_to = in.at - in.after_ctrl_z;
  }
}

// Counts the quotes and LFs of each stretch (Stretch), in turn with the other workers, up to
// the first stretch where the data ends.
void count_stretches(void* walk) {
  Walk& w = *static_cast<Walk*>(walk);
  // The counts read a window past the data.
  char buf[64 * 1024 + kWindow];
  for (;;) {
    sys::lock(w.lock);
    // No further ahead of the first stretch not yet counted than the walk's slots reach, as a
    // Ctrl-Z there would end the data before the stretches after it.
    while (w.next < w.chunks && w.next <= w.stop && w.next >= w.counted + w.slot_count)
      sys::wait(w.finished, w.lock);
    const std::int64_t k = w.next++;
    const bool done = k >= w.chunks || k > w.stop;
    sys::unlock(w.lock);
    if (done) return;
    Stretch counted;
    counted.counted = true;
    for (std::int64_t at = w.from + k * w.chunk, end = at + w.chunk; at < end && !counted.last;) {
      const std::ptrdiff_t n = sys::read_at(
          w.fd, buf,
          static_cast<std::size_t>(std::min<std::int64_t>(sizeof buf - kWindow, end - at)), at);
      if (n <= 0) {
        counted.last = n < 0;
        break;
      }
      const char* stop = static_cast<const char*>(std::memchr(buf, kCtrlZ, n));
      counted.last = stop != nullptr;
      if (stop == nullptr) stop = buf + n;
      count_quotes_and_lfs(buf, static_cast<std::size_t>(stop - buf), counted.quotes, counted.lfs);
      at += n;
    }
    sys::lock(w.lock);
    w.stretches[k] = counted;
    while (w.counted < w.chunks && w.stretches[w.counted].counted) w.counted++;
    if (counted.last) w.stop = std::min(w.stop, k);
    sys::wake(w.finished);
    sys::unlock(w.lock);
  }
}

// Readies a quoted walk: the stretches counted by `threads` threads, then their sums, the
// walk ending with the first where the data ends. False where no thread starts.
bool count_quoted(Walk& w, int threads) {
  std::uintptr_t started[kMostThreads];
  int n = 0;
  while (n < threads && sys::start_thread(count_stretches, &w, started[n])) n++;
  for (std::uintptr_t t : std::span(started, n)) sys::join_thread(t);
  if (n == 0) return false;
  if (w.stop != kNone) w.chunks = w.stop + 1;
  Stretch sum;
  for (Stretch& s : std::span(w.stretches, static_cast<std::size_t>(w.chunks + 1))) {
    const Stretch counted = s;
    s = sum;
    sum.quotes += counted.quotes;
    sum.lfs += counted.lfs;
  }
  w.next = 0;
  w.stop = kNone;
  return true;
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
      if (w.next >= w.chunks || w.next > w.stop) return true;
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

// The stretch's size: kChunk, or what CSVFILTERS_CHUNK sets.
std::int64_t chunk_size() {
  const std::int64_t asked = number_from("CSVFILTERS_CHUNK", kChunk);
  return asked > 0 ? std::max(asked, kLeastChunk) : kChunk;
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
  csv::write_message({"threads: ",
                      {a, static_cast<std::size_t>(a_end - a)},
                      " of ",
                      {b, static_cast<std::size_t>(b_end - b)},
                      " walked lines"});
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
  if (size < 0 || size - at < kThreadedFromChunks * chunk_size()) return 1;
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

bool walk_chunks(InStream& in, int threads, void (*walk)(InStream&, const void*),
                 const void* args) {
  // Its conditions and slots, for the most threads it may run: from malloc, as the C++ library's
  // operator new would bring its exceptions' thread-local storage along.
  void* const room = std::malloc(sizeof(Walk));
  if (room == nullptr) return false;
  Walk& w = *new (room) Walk;
  w.fd = in.fd;
  w.chunk = chunk_size();
  const std::int64_t size = sys::file_size(in.fd, w.from);
  w.chunks = std::max<std::int64_t>((size - w.from + w.chunk - 1) / w.chunk, 0);
  // Where no chunk is written (the file shrank to its position meanwhile), nothing was read.
  w.read_to = w.from;
  w.index_commas = in.index_commas;
  w.index_quotes = in.index_quotes;
  w.separator = in.separator;
  w.quoted = in.quoted;
  w.walk = walk;
  w.args = args;
  sys::init(w.lock);
  sys::init(w.finished);
  bool ready = size >= 0;
  if (w.quoted) {
    // A count of stretches that a 32-bit size cannot hold is as much out of memory.
    const auto count = static_cast<std::uint64_t>(w.chunks) + 1;
    if (count <= SIZE_MAX / sizeof(Stretch))
      w.stretches =
          static_cast<Stretch*>(std::calloc(static_cast<std::size_t>(count), sizeof(Stretch)));
    ready &= w.stretches != nullptr;
  }
  // A slot takes what its chunk's output takes, a stream what its blocks take: the memory is
  // untouched until written. A chunk's lines written twice as long (every line empty, CR LF
  // for each LF) fit below 2 chunks, so a worker seldom has to wait for its chunk's turn
  // before the chunk ends: only where its last line runs far past its stretch.
  const std::size_t slot_bytes = static_cast<std::size_t>(2 * w.chunk) + kOutRoom + kCopySlack;
  threads = std::min(threads, kMostThreads);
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
  // This thread only waits: a worker that meets a fatal error in a chunk that is never
  // written stops where it stands, which this thread, with the program's end to come, cannot.
  int started = 0;
  if (ready && (!w.quoted || count_quoted(w, threads))) {
    sys::widen_pipe(1, kPipeSize);
    sys::lock(w.lock);
    w.running = threads;
    while (started < threads &&
           sys::start_thread(work, &w.workers[started], w.workers[started].thread))
      started++;
    w.running -= threads - started;
    while (w.running > 0) sys::wait(w.finished, w.lock);
    sys::unlock(w.lock);
    for (const Worker& worker : std::span(w.workers, started)) {
      if (!worker.ended) sys::join_thread(worker.thread);
    }
  }
  if (w.failed) {
    if (w.message_size > 0) csv::write_message({{w.message, w.message_size}});
    sys::exit(-1);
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
  if (!any_ended) {
    for (Slot& s : std::span(w.slots, w.slot_count)) std::free(s.bytes);
    // A stream holds nothing to release: its memory goes back as it is.
    for (Worker& worker : std::span(w.workers, threads)) std::free(worker.in);
    std::free(w.stretches);
    std::free(room);
  }
  return started > 0;
}

}  // namespace textio
