// The calls of sys.h over memory, and the pieces of fuzzer data that drive them.
#include "memsys.h"

#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "chunks.h"
#include "sys.h"
#include "textin.h"
#include "textout.h"

namespace memsys {

namespace {

struct Reader {
  const Source* source;
  std::size_t pos = 0;
  std::size_t turn = 0;
  bool open = true;
  bool finished = false;  // gave its end, a failure or a Ctrl-Z: the layer must not read on
};

struct World {
  std::vector<Reader> readers;  // descriptor 0, then 3, 4, ... for files opened by name
  Sink out;
  std::size_t out_turn = 0;
  std::string err;
  Source in;
  std::vector<std::pair<std::string, Source>> files;  // not changed while a program runs
  std::vector<std::pair<std::string, int>> unopenable;
};

World world;

// The blocks that the program allocated and still holds. A program holds a few buffers until
// it ends; here they are freed after it ends, as the end of a process would release them. Its
// threads allocate too: the list has a lock.
constexpr int kMaxHeld = 256;
const volatile void* held[kMaxHeld];
int held_count = 0;
std::mutex held_lock;
thread_local bool tracking = false;  // the thread runs the program, not the calls below it

// The threads that the program started and that have not ended, which a run waits for.
std::mutex threads_lock;
std::condition_variable thread_ended;
int threads_running = 0;

// The error of the last failed call, one a thread as a system's is.
thread_local int last_error_code = 0;

// Reads of standard input at offsets come from several threads at once.
std::mutex read_lock;

void on_malloc(const volatile void* p, std::size_t) {
  if (!tracking) return;
  const std::lock_guard<std::mutex> hold(held_lock);
  if (held_count == kMaxHeld) {
    static const char message[] = "memsys: the program holds too many blocks\n";
    ::write(2, message, sizeof message - 1);
    std::abort();
  }
  held[held_count++] = p;
}

void on_free(const volatile void* p) {
  const std::lock_guard<std::mutex> hold(held_lock);
  for (int i = 0; i < held_count; i++) {
    if (held[i] == p) {
      held[i] = held[--held_count];
      return;
    }
  }
}

[[noreturn]] void misuse(const char* what, int fd) {
  std::fprintf(stderr, "memsys: %s (descriptor %d)\n", what, fd);
  std::abort();
}

Reader* reader(int fd) {
  std::size_t i = fd == 0 ? 0 : fd >= 3 ? static_cast<std::size_t>(fd) - 2 : world.readers.size();
  return i < world.readers.size() ? &world.readers[i] : nullptr;
}

std::size_t next_size(const std::vector<std::size_t>& sizes, std::size_t& turn) {
  return turn < kSizedTurns ? sizes[turn++ % sizes.size()] : kNever;
}

}  // namespace

Untracked::Untracked() : was_(tracking) {
  tracking = false;
}

Untracked::~Untracked() {
  tracking = was_;
}

void reset(Source in, Sink out) {
  world = World{};
  world.in = std::move(in);
  world.readers.push_back(Reader{&world.in});
  world.out = std::move(out);
}

void release() {
  world = World{};
}

void add_file(const std::string& name, Source source) {
  world.files.emplace_back(name, std::move(source));
}

void add_unopenable(const std::string& name, int err) {
  world.unopenable.emplace_back(name, err);
}

Sink& out() {
  return world.out;
}

const std::string& err() {
  return world.err;
}

int open_files() {
  return static_cast<int>(std::count_if(world.readers.begin() + 1, world.readers.end(),
                                        [](auto& r) { return r.open; }));
}

std::size_t bytes_read() {
  std::size_t n = 0;
  for (auto r = world.readers.begin() + 1; r != world.readers.end(); ++r) n += r->pos;
  return n;
}

int run(int (*main)(int, char**), const std::vector<std::string>& args) {
  std::vector<std::string> strings{"program"};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  textio::reset_in();
  textio::reset_out();
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  if (!hooked) misuse("cannot watch the allocations", -1);
  if (world.in.threads > 1) {
    setenv("CSVFILTERS_CHUNK", std::to_string(world.in.stretch).c_str(), 1);
  } else {
    unsetenv("CSVFILTERS_CHUNK");
  }
  int status;
  tracking = true;
  try {
    status = main(static_cast<int>(strings.size()), argv.data());
  } catch (const Exit& e) {
    status = e.status;
  }
  tracking = false;
  // A thread that stopped for good unwinds after the run has ended.
  {
    std::unique_lock<std::mutex> hold(threads_lock);
    thread_ended.wait(hold, [] { return threads_running == 0; });
  }
  // Taken off the list before each free: the compiler may take free to leave the list alone.
  // (No thread of the program is left to change it.)
  while (held_count > 0) std::free(const_cast<void*>(held[--held_count]));
  return status;
}

SourcePlan take_source_plan(FuzzedDataProvider& fdp) {
  SourcePlan plan;
  int n = fdp.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < n; i++) {
    auto c = fdp.ConsumeIntegral<std::uint8_t>();
    plan.sizes.push_back(c < 200   ? c % 16 + 1
                          : c < 250 ? fdp.ConsumeIntegralInRange<std::size_t>(1, 70000)
                                    : kNever);
  }
  if (plan.sizes.empty()) plan.sizes.push_back(kNever);
  if (fdp.ConsumeIntegral<std::uint8_t>() >= 252) {
    // Runs that end a few bytes short of, at and past the size of a read and of the input
    // buffer, or fill the buffer twice; ended by nothing, an LF or a CR LF, so that a line
    // ends at every place near those edges and a CR LF falls across two reads. A run of LFs
    // is kept short, as a line each would only make the run slow.
    constexpr std::size_t kEdges[] = {textio::kRead, textio::kBuffer, 2 * textio::kBuffer};
    plan.pad_byte = fdp.PickValueInArray({'x', ',', '\r', '\n', '\0', '\x1a'});
    plan.pad_len = plan.pad_byte == '\n' ? 20 + fdp.ConsumeIntegralInRange(0, 5)
                                         : kEdges[fdp.ConsumeIntegralInRange(0, 2)] - 4 +
                                               fdp.ConsumeIntegralInRange(0, 8);
    plan.pad_end = fdp.PickValueInArray<std::string_view>({"", "\n", "\r\n"});
    plan.pad_where = fdp.ConsumeIntegral<std::uint16_t>();
  }
  plan.fails = fdp.ConsumeIntegral<std::uint8_t>() >= 230;
  if (plan.fails) plan.fail_where = fdp.ConsumeIntegral<std::uint16_t>();
  // Half the time a file, walked by threads where it is long enough; its stretches from the
  // smallest on, so that short inputs cross many.
  if (fdp.ConsumeBool()) {
    plan.threads = fdp.ConsumeIntegralInRange(2, 4);
    plan.stretch = fdp.ConsumeIntegralInRange<std::size_t>(textio::kLeastStretch, 200);
  }
  return plan;
}

Source make_source(const SourcePlan& plan, std::string bytes) {
  // A place in [0, size], scaled from where in 64-bit arithmetic so that no size_t wraps.
  auto at = [](std::size_t size, std::uint16_t where) {
    return static_cast<std::size_t>((std::uint64_t{size} + 1) * where >> 16);
  };
  if (plan.pad_len > 0) {
    std::string pad(plan.pad_len, plan.pad_byte);
    pad += plan.pad_end;
    bytes.insert(at(bytes.size(), plan.pad_where), pad);
  }
  Source s{std::move(bytes), plan.sizes};
  if (plan.fails) s.fail_at = at(s.data.size(), plan.fail_where);
  s.threads = plan.threads;
  // At most a few hundred stretches, so that a long input (a run put in) stays quick.
  s.stretch = std::max(plan.stretch, s.data.size() / 256);
  return s;
}

Sink take_sink(FuzzedDataProvider& fdp) {
  Sink s;
  if (int n = fdp.ConsumeIntegralInRange(0, 2); n > 0) {
    s.sizes.clear();
    for (int i = 0; i < n; i++) s.sizes.push_back(fdp.ConsumeIntegralInRange(1, 40));
  }
  if (fdp.ConsumeIntegral<std::uint8_t>() >= 230) {
    s.fail_at = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<std::size_t>(0, 300)
                                  : fdp.ConsumeIntegralInRange<std::size_t>(0, 140000);
    s.fail_error = fdp.PickValueInArray({ENOSPC, EPIPE, EBADF});
  }
  s.console = fdp.ConsumeIntegral<std::uint8_t>() >= 240;
  return s;
}

std::int32_t take_column(FuzzedDataProvider& fdp) {
  auto c = fdp.ConsumeIntegral<std::uint8_t>();
  return c < 240 ? c % 12 - 2 : fdp.ConsumeIntegral<std::int32_t>();
}

}  // namespace memsys

// The system calls of the text layer, answered from the world above.
namespace sys {

using memsys::world;

std::ptrdiff_t read(int fd, char* buf, std::size_t n) {
  memsys::Reader* r = memsys::reader(fd);
  if (r == nullptr || !r->open) memsys::misuse("read of a descriptor that is not open", fd);
  if (r->finished) memsys::misuse("read after the end, a failure or a Ctrl-Z", fd);
  if (n == 0) memsys::misuse("read of nothing", fd);
  const memsys::Source& s = *r->source;
  if (r->pos == s.fail_at) {
    r->finished = true;
    memsys::last_error_code = EIO;
    return -1;
  }
  std::size_t k = std::min(
      {n, memsys::next_size(s.sizes, r->turn), s.data.size() - r->pos, s.fail_at - r->pos});
  if (k == 0) {
    r->finished = true;
    return 0;
  }
  std::memcpy(buf, s.data.data() + r->pos, k);
  r->pos += k;
  if (std::memchr(buf, 26, k) != nullptr) r->finished = true;
  return static_cast<std::ptrdiff_t>(k);
}

std::ptrdiff_t write(int fd, const char* buf, std::size_t n) {
  memsys::Untracked world_owned;  // what the calls below the program allocate is the world's
  if (n == 0) memsys::misuse("write of nothing", fd);
  if (fd == 2) {
    world.err.append(buf, n);
    return static_cast<std::ptrdiff_t>(n);
  }
  if (fd != 1) memsys::misuse("write to a descriptor that is not standard output", fd);
  memsys::Sink& s = world.out;
  if (s.data.size() >= s.fail_at) {
    memsys::last_error_code = s.fail_error;
    return -1;
  }
  std::size_t k =
      std::min({n, memsys::next_size(s.sizes, world.out_turn), s.fail_at - s.data.size()});
  s.data.append(buf, k);
  return static_cast<std::ptrdiff_t>(k);
}

char** arguments(int&, char** argv) {
  return argv;
}

// The help words of a POSIX system, whose programs the harness runs.
constexpr std::string_view kHelpAsks[] = {"--help"};
const HelpWords kHelpWords = {kHelpAsks, "", "Manual: man ", "\n"};

int open_read(const char* path) {
  memsys::Untracked world_owned;
  for (const auto& [name, err] : world.unopenable) {
    if (name == path) {
      memsys::last_error_code = err;
      return -1;
    }
  }
  for (const auto& [name, source] : world.files) {
    if (name == path) {
      world.readers.push_back(memsys::Reader{&source});
      return static_cast<int>(world.readers.size()) + 1;
    }
  }
  memsys::last_error_code = ENOENT;
  return -1;
}

void close(int fd) {
  memsys::Reader* r = memsys::reader(fd);
  if (fd == 0 || r == nullptr || !r->open) memsys::misuse("close of a descriptor not opened", fd);
  r->open = false;
}

std::string_view shown_name(const char* name, bool& exact) {
  exact = true;
  return name;
}

bool write_console_text(int, std::string_view) {
  return false;
}

bool is_console(int fd) {
  return fd == 1 && world.out.console;
}

// Standard input as a file: reads at an offset in the sizes of its plan, failing as a read
// does from fail_at on.
std::ptrdiff_t read_at(int fd, char* buf, std::size_t n, std::int64_t at) {
  if (fd != 0 || world.in.threads < 2) memsys::misuse("read at an offset of no file", fd);
  if (n == 0) memsys::misuse("read of nothing", fd);
  const std::lock_guard<std::mutex> hold(memsys::read_lock);
  memsys::Reader& r = world.readers[0];
  const memsys::Source& s = *r.source;
  const auto pos = static_cast<std::size_t>(at);
  if (pos >= s.fail_at) {
    memsys::last_error_code = EIO;
    return -1;
  }
  if (pos >= s.data.size()) return 0;
  const std::size_t k =
      std::min({n, memsys::next_size(s.sizes, r.turn), s.data.size() - pos, s.fail_at - pos});
  std::memcpy(buf, s.data.data() + pos, k);
  return static_cast<std::ptrdiff_t>(k);
}

std::int64_t file_size(int fd, std::int64_t& at) {
  if (fd != 0 || world.in.threads < 2) return -1;
  at = static_cast<std::int64_t>(world.readers[0].pos);
  return static_cast<std::int64_t>(world.in.data.size());
}

void seek(int fd, std::int64_t at) {
  if (fd != 0 || world.in.threads < 2) memsys::misuse("seek of no file", fd);
  world.readers[0].pos = static_cast<std::size_t>(at);
}

int processors() {
  return world.in.threads;
}

static_assert(sizeof(std::mutex) <= sizeof(Lock) && alignof(std::mutex) <= alignof(Lock));
static_assert(sizeof(std::condition_variable) <= sizeof(Condition) &&
              alignof(std::condition_variable) <= alignof(Condition));

void init(Lock& lock) {
  new (lock.state) std::mutex;
}

void init(Condition& condition) {
  new (condition.state) std::condition_variable;
}

void lock(Lock& lock) {
  std::launder(reinterpret_cast<std::mutex*>(lock.state))->lock();
}

void unlock(Lock& lock) {
  std::launder(reinterpret_cast<std::mutex*>(lock.state))->unlock();
}

void wait(Condition& condition, Lock& lock) {
  std::unique_lock<std::mutex> held(*std::launder(reinterpret_cast<std::mutex*>(lock.state)),
                                    std::adopt_lock);
  std::launder(reinterpret_cast<std::condition_variable*>(condition.state))->wait(held);
  held.release();
}

void wake(Condition& condition) {
  std::launder(reinterpret_cast<std::condition_variable*>(condition.state))->notify_all();
}

// A thread of the program: its allocations are the program's, and a run waits for it to end,
// whether it returns or stops for good.
struct Thread {
  std::mutex lock;
  std::condition_variable ended_cv;
  bool ended = false;
};

bool start_thread(void (*body)(void*), void* arg, std::uintptr_t& thread) {
  memsys::Untracked world_owned;
  auto* t = new Thread;
  {
    const std::lock_guard<std::mutex> hold(memsys::threads_lock);
    memsys::threads_running++;
  }
  std::thread([t, body, arg] {
    memsys::tracking = true;
    bool stopped = false;
    try {
      body(arg);
    } catch (const memsys::ThreadEnd&) {
      stopped = true;
    }
    memsys::tracking = false;
    if (stopped) {
      // A thread that stopped for good is never joined: its record goes with it.
      delete t;
    } else {
      const std::lock_guard<std::mutex> hold(t->lock);
      t->ended = true;
      t->ended_cv.notify_all();
    }
    const std::lock_guard<std::mutex> hold(memsys::threads_lock);
    if (--memsys::threads_running == 0) memsys::thread_ended.notify_all();
  }).detach();
  thread = reinterpret_cast<std::uintptr_t>(t);
  return true;
}

void join_thread(std::uintptr_t thread) {
  auto* t = reinterpret_cast<Thread*>(thread);
  {
    std::unique_lock<std::mutex> hold(t->lock);
    t->ended_cv.wait(hold, [t] { return t->ended; });
  }
  memsys::Untracked world_owned;
  delete t;
}

void end_thread() {
  throw memsys::ThreadEnd{};
}

bool widen_pipe(int, std::size_t) {
  return false;
}

int last_error() {
  return memsys::last_error_code;
}

bool is_broken_pipe(int err) {
  return err == EPIPE;
}

const char* error_text(int err) {
  return std::strerror(err);
}

void exit(int status) {
  throw memsys::Exit{status};
}

}  // namespace sys
