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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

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
  int error = 0;
};

World world;

// The blocks that the program allocated and still holds. A program holds a few buffers until
// it ends; here they are freed after it ends, as the end of a process would release them.
constexpr int kMaxHeld = 16;
const volatile void* held[kMaxHeld];
int held_count = 0;
bool tracking = false;  // a program runs, and not the calls below it

void on_malloc(const volatile void* p, std::size_t) {
  if (!tracking) return;
  if (held_count == kMaxHeld) {
    static const char message[] = "memsys: the program holds too many blocks\n";
    ::write(2, message, sizeof message - 1);
    std::abort();
  }
  held[held_count++] = p;
}

void on_free(const volatile void* p) {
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

std::size_t next_chunk(const std::vector<std::size_t>& chunks, std::size_t& turn) {
  return turn < kChunkedTurns ? chunks[turn++ % chunks.size()] : kNever;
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
  int status;
  tracking = true;
  try {
    status = main(static_cast<int>(strings.size()), argv.data());
  } catch (const Exit& e) {
    status = e.status;
  }
  tracking = false;
  // Taken off the list before each free: the compiler may take free to leave the list alone.
  while (held_count > 0) std::free(const_cast<void*>(held[--held_count]));
  return status;
}

SourcePlan take_source_plan(FuzzedDataProvider& fdp) {
  SourcePlan plan;
  int n = fdp.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < n; i++) {
    auto c = fdp.ConsumeIntegral<std::uint8_t>();
    plan.chunks.push_back(c < 200   ? c % 16 + 1
                          : c < 250 ? fdp.ConsumeIntegralInRange<std::size_t>(1, 70000)
                                    : kNever);
  }
  if (plan.chunks.empty()) plan.chunks.push_back(kNever);
  if (fdp.ConsumeIntegral<std::uint8_t>() >= 252) {
    // Runs that end a few bytes short of, at and past the size of a read and of the input
    // buffer, or fill the buffer twice; ended by nothing, an LF or a CR LF, so that a line
    // ends at every place near those edges and a CR LF falls across two reads. A run of LFs
    // is kept short, as a line each would only make the run slow.
    constexpr std::size_t kEdges[] = {textio::kBlock, textio::kBuffer, 2 * textio::kBuffer};
    plan.pad_byte = fdp.PickValueInArray({'x', ',', '\r', '\n', '\0', '\x1a'});
    plan.pad_len = plan.pad_byte == '\n' ? 20 + fdp.ConsumeIntegralInRange(0, 5)
                                         : kEdges[fdp.ConsumeIntegralInRange(0, 2)] - 4 +
                                               fdp.ConsumeIntegralInRange(0, 8);
    plan.pad_end = fdp.PickValueInArray<std::string_view>({"", "\n", "\r\n"});
    plan.pad_where = fdp.ConsumeIntegral<std::uint16_t>();
  }
  plan.fails = fdp.ConsumeIntegral<std::uint8_t>() >= 230;
  if (plan.fails) plan.fail_where = fdp.ConsumeIntegral<std::uint16_t>();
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
  Source s{std::move(bytes), plan.chunks};
  if (plan.fails) s.fail_at = at(s.data.size(), plan.fail_where);
  return s;
}

Sink take_sink(FuzzedDataProvider& fdp) {
  Sink s;
  if (int n = fdp.ConsumeIntegralInRange(0, 2); n > 0) {
    s.chunks.clear();
    for (int i = 0; i < n; i++) s.chunks.push_back(fdp.ConsumeIntegralInRange(1, 40));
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
    world.error = EIO;
    return -1;
  }
  std::size_t k = std::min(
      {n, memsys::next_chunk(s.chunks, r->turn), s.data.size() - r->pos, s.fail_at - r->pos});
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
    world.error = s.fail_error;
    return -1;
  }
  std::size_t k =
      std::min({n, memsys::next_chunk(s.chunks, world.out_turn), s.fail_at - s.data.size()});
  s.data.append(buf, k);
  return static_cast<std::ptrdiff_t>(k);
}

char** arguments(int&, char** argv) {
  return argv;
}

int open_read(const char* path) {
  memsys::Untracked world_owned;
  for (const auto& [name, err] : world.unopenable) {
    if (name == path) {
      world.error = err;
      return -1;
    }
  }
  for (const auto& [name, source] : world.files) {
    if (name == path) {
      world.readers.push_back(memsys::Reader{&source});
      return static_cast<int>(world.readers.size()) + 1;
    }
  }
  world.error = ENOENT;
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

// The harness runs one thread: no file is read at an offset.
std::ptrdiff_t read_at(int fd, char* buf, std::size_t n, std::int64_t) {
  return read(fd, buf, n);
}

std::int64_t file_size(int, std::int64_t&) {
  return -1;
}

void seek(int, std::int64_t) {}

int processors() {
  return 1;
}

bool start_thread(void (*)(void*), void*, std::uintptr_t&) {
  return false;
}

void join_thread(std::uintptr_t) {}

// With one thread nothing waits.
void init(Lock&) {}
void init(Condition&) {}
void lock(Lock&) {}
void unlock(Lock&) {}
void wait(Condition&, Lock&) {}
void wake(Condition&) {}

void end_thread() {
  memsys::misuse("a thread ended in a harness of one thread", -1);
}

bool widen_pipe(int, std::size_t) {
  return false;
}

int last_error() {
  return world.error;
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
