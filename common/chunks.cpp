// The threaded walk of a large file on standard input: chunks handed out in turn, slots that
// hold their output, and the output written in the file's order.
#include "chunks.h"

// The Windows programs walk with one thread: this walk is written with POSIX threads, which
// their build does not use, and their system layer has no calls for threads.
#ifdef _WIN32

namespace textio {

int walk_threads(const InStream&) {
  return 1;
}

bool walk_chunks(InStream&, int, void (*)(InStream&, const void*), const void*) {
  return false;
}

}  // namespace textio

#else

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "sys.h"
#include "textout.h"

namespace textio {

namespace {

// A slot holds a chunk's output until its turn comes. A chunk's lines written twice as long
// (every line empty, CR LF for each LF) fit below kSlotBlock, so a worker seldom has to wait
// for its chunk's turn before the chunk ends: only where its last line runs far past its
// stretch.
constexpr std::size_t kSlotBlock = 2 * kChunk;
constexpr std::size_t kSlotBytes = kSlotBlock + kOutRoom + kCopySlack;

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
  bool done = false;         // the chunk is walked
  bool last = false;         // no chunk after it is written: a Ctrl-Z, a failed read, the end
  bool quote_seen = false;   // a field began with a quote
  int error = 0;             // the read that failed
  std::int64_t read_to = 0;  // the stream's position when it stopped
};

struct Walk {
  int fd = 0;
  std::int64_t from = 0;    // where the file is read from
  std::int64_t chunks = 0;  // the chunks of its size when the walk began
  bool index_commas = true;
  void (*walk)(InStream&, const void*) = nullptr;
  const void* args = nullptr;

  // The system's lock and condition, not the C++ library's: those bring its thread-local
  // storage, and with it the dynamic loader, into a program linked with it statically.
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  Slot slots[kMostThreads * kSlotsEach];
  int slot_count = 0;
  std::int64_t next = 0;      // the next chunk to hand out
  std::int64_t head = 0;      // the next chunk to write
  std::int64_t stop = kNone;  // the last chunk to write, once known
  bool writing = false;       // a thread writes: nobody else may

  // What one thread's walk would have left, gathered as the chunks are written.
  int error = 0;
  bool quote_seen = false;
  std::int64_t read_to = 0;
};

// Holds the walk's lock while it lives; waits on its condition.
class Held {
 public:
  explicit Held(Walk& w) : w_(w) { lock(); }
  ~Held() {
    if (locked_) unlock();
  }
  void lock() {
    pthread_mutex_lock(&w_.lock);
    locked_ = true;
  }
  void unlock() {
    locked_ = false;
    pthread_mutex_unlock(&w_.lock);
  }
  // Waits, the lock held, until ready() is true.
  template <class Ready>
  void wait(Ready ready) {
    while (!ready()) pthread_cond_wait(&w_.changed, &w_.lock);
  }
  void wake_all() { pthread_cond_broadcast(&w_.changed); }

 private:
  Walk& w_;
  bool locked_ = false;
};

Walk* walk_now = nullptr;
thread_local std::int64_t my_chunk = -1;

// The first byte in [at, limit) that starts a line: `from`, or the byte after an LF; kNone
// where none does (no LF comes before `limit` or before the data ends); -1 where a read
// fails. A chunk looks for its start only in its own stretch, so that a line longer than
// many stretches is read through once, by the chunk where it starts, and not by each of them.
std::int64_t line_start(int fd, std::int64_t from, std::int64_t at, std::int64_t limit) {
  if (at <= from) return from;
  // A little first, as most lines are short; then more at a time.
  char buf[16 * 1024];
  at--;
  for (std::size_t want = 512; at + 1 < limit; want = sizeof buf) {
    const std::ptrdiff_t n = sys::read_at(fd, buf, want, at);
    if (n < 0) return -1;
    if (n == 0) return kNone;
    if (const void* lf = std::memchr(buf, '\n', n)) {
      const std::int64_t start = at + (static_cast<const char*>(lf) - buf) + 1;
      return start < limit ? start : kNone;
    }
    at += n;
  }
  return kNone;
}

Slot* slot_of(Walk& w, std::int64_t chunk) {
  for (Slot& s : std::span(w.slots, w.slot_count)) {
    if (s.chunk == chunk) return &s;
  }
  return nullptr;
}

// Writes n bytes at p to standard output, the lock let go meanwhile and the walk marked as
// writing, so that no other thread writes. Called with the lock held, its turn come.
void write_alone(Walk& w, Held& held, const char* p, std::size_t n) {
  w.writing = true;
  held.unlock();
  write_out(p, n);
  held.lock();
  w.writing = false;
}

// Writes the chunks whose turn has come and that are walked, in order, as long as no other
// thread writes; frees their slots. Called with the lock held.
void write_ready(Walk& w, Held& held) {
  while (!w.writing && w.head <= w.stop) {
    Slot* s = slot_of(w, w.head);
    if (s == nullptr || !s->done) return;
    write_alone(w, held, s->bytes, s->size);
    w.quote_seen |= s->quote_seen;
    if (s->last) {
      w.error = s->error;
      w.read_to = s->read_to;
    }
    s->chunk = -1;
    w.head++;
    held.wake_all();
  }
}

// A worker's slot is full in the middle of its chunk: once the chunk's turn comes, what it
// holds leaves at once; a chunk after the last to be written is dropped.
void hand_on(OutStream& out) {
  Walk& w = *walk_now;
  Held held(w);
  held.wait([&] { return my_chunk > w.stop || (w.head == my_chunk && !w.writing); });
  if (my_chunk <= w.stop) {
    write_alone(w, held, out.buf, out.pos - out.buf);
    held.wake_all();
  }
  out.pos = out.buf;
}

// Walks one chunk's lines into the slot.
void walk_chunk(Walk& w, InStream& in, std::int64_t chunk, Slot& slot) {
  OutStream& out = std_out;
  out.buf = out.pos = slot.bytes;
  out.full = out.buf + kSlotBlock;
  out.end = out.full + kOutRoom + kCopySlack;
  // The last chunk takes whatever comes after the stretches, the file having grown.
  const bool last = chunk + 1 == w.chunks;
  const std::int64_t stretch_end = w.from + (chunk + 1) * kChunk;
  const std::int64_t start =
      line_start(w.fd, w.from, w.from + chunk * kChunk, last ? kNone : stretch_end);
  // Only a chunk with a line that starts in its stretch looks for its end: the lines after
  // a long one are found once.
  std::int64_t end =
      last || start < 0 || start == kNone ? kNone : line_start(w.fd, w.from, stretch_end, kNone);
  // Where the end cannot be found, the chunk reads on to the end of the data, as one thread
  // would, and is the last; a chunk in which no line starts is empty.
  if (end < 0) end = kNone;
  slot.last = last || (start != kNone && end == kNone);
  slot.error = 0;
  slot.quote_seen = false;
  slot.read_to = w.from + chunk * kChunk;
  if (start < 0) {
    // The chunk's lines cannot be found: as a read that failed where they begin.
    slot.error = sys::last_error();
    slot.last = true;
  } else if (start < end) {
    open_range(in, w.fd, start, end);
    in.index_commas = w.index_commas;
    w.walk(in, w.args);
    slot.error = in.error;
    slot.last |= in.ctrl_z || in.error != 0;
    slot.quote_seen = in.field_quote_seen;
    slot.read_to = in.at;
  }
}

// A worker and its stream.
struct Worker {
  Walk* walk = nullptr;
  InStream* in = nullptr;
};

// A worker: takes the next chunk while there is a free slot for it, walks it, and writes
// what is ready.
void work(void* worker) {
  Walk& w = *static_cast<Worker*>(worker)->walk;
  InStream& in = *static_cast<Worker*>(worker)->in;
  OutStream& out = std_out;
  out.ready = true;
  out.console = false;
  out.hand_on = hand_on;
  Held held(w);
  for (;;) {
    Slot* slot = nullptr;
    held.wait([&] {
      if (w.next >= w.chunks || w.next > w.stop) return true;
      slot = slot_of(w, -1);
      return slot != nullptr;
    });
    if (slot == nullptr) break;
    my_chunk = w.next++;
    slot->chunk = my_chunk;
    slot->done = false;
    held.unlock();
    walk_chunk(w, in, my_chunk, *slot);
    held.lock();
    slot->size = out.pos - out.buf;
    slot->done = true;
    if (slot->last) w.stop = std::min(w.stop, my_chunk);
    write_ready(w, held);
    held.wake_all();
  }
}

// The number that CSVFILTERS_THREADS gives, or 0 where it gives none.
int threads_asked() {
  const char* text = std::getenv("CSVFILTERS_THREADS");
  if (text == nullptr || *text == '\0') return 0;
  int n = 0;
  for (const char* p = text; *p != '\0'; p++) {
    if (*p < '0' || *p > '9') return 0;
    n = std::min(n * 10 + (*p - '0'), kMostThreads);
  }
  return n;
}

}  // namespace

int walk_threads(const InStream& in) {
  if (&in != &std_in || in.quoted) return 1;
  std::int64_t at = 0;
  const std::int64_t size = sys::file_size(in.fd, at);
  if (size < 0 || size - at < kThreadedFrom) return 1;
  const int asked = threads_asked();
  return std::min(asked > 0 ? asked : sys::processors(), kMostThreads);
}

bool walk_chunks(InStream& in, int threads, void (*walk)(InStream&, const void*),
                 const void* args) {
  Walk w;
  w.fd = in.fd;
  const std::int64_t size = sys::file_size(in.fd, w.from);
  w.chunks = (size - w.from + kChunk - 1) / kChunk;
  w.index_commas = in.index_commas;
  w.walk = walk;
  w.args = args;
  // The memory, from malloc (the C++ library's operator new would bring its exceptions'
  // thread-local storage along) and untouched until written: a slot takes what its chunk's
  // output takes, a stream what its blocks take.
  bool ready = size >= 0;
  threads = std::min(threads, kMostThreads);
  w.slot_count = threads * kSlotsEach;
  for (Slot& s : std::span(w.slots, w.slot_count)) {
    s.bytes = static_cast<char*>(std::malloc(kSlotBytes));
    ready &= s.bytes != nullptr;
  }
  Worker workers[kMostThreads];
  for (Worker& worker : std::span(workers, threads)) {
    worker.walk = &w;
    void* const room = std::malloc(sizeof(InStream));
    worker.in = room != nullptr ? new (room) InStream : nullptr;
    ready &= worker.in != nullptr;
  }
  if (ready) {
    sys::widen_pipe(1, kPipeSize);
    walk_now = &w;
    // This thread is a worker too, its standard output put back afterwards.
    const OutStream mine = std_out;
    std::uintptr_t started[kMostThreads];
    int n = 0;
    while (n + 1 < threads && sys::start_thread(work, &workers[n + 1], started[n])) n++;
    work(&workers[0]);
    for (std::uintptr_t t : std::span(started, n)) sys::join_thread(t);
    std_out = mine;
    walk_now = nullptr;
    in.error = w.error;
    in.field_quote_seen = w.quote_seen;
    in.drained = in.eof = true;
    sys::seek(in.fd, w.read_to);
  }
  for (Slot& s : std::span(w.slots, w.slot_count)) std::free(s.bytes);
  // A stream holds nothing to release: its memory goes back as it is.
  for (Worker& worker : std::span(workers, threads)) std::free(worker.in);
  return ready;
}

}  // namespace textio

#endif
