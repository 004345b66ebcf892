// POSIX implementation of the raw calls beneath the text streams.
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sys.h"

namespace sys {

std::ptrdiff_t read(int fd, char* buf, std::size_t n) {
  for (;;) {
    std::ptrdiff_t got = ::read(fd, buf, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

std::ptrdiff_t write(int fd, const char* buf, std::size_t n) {
  for (;;) {
    std::ptrdiff_t put = ::write(fd, buf, n);
    if (put > 0) return put;
    if (put == 0) errno = EIO;  // no progress on a non-empty write: treat as an I/O error
    if (errno != EINTR) return -1;
  }
}

std::ptrdiff_t read_at(int fd, char* buf, std::size_t n, std::int64_t at) {
  for (;;) {
    std::ptrdiff_t got = ::pread(fd, buf, n, static_cast<off_t>(at));
    if (got >= 0 || errno != EINTR) return got;
  }
}

std::int64_t file_size(int fd, std::int64_t& at) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const off_t pos = lseek(fd, 0, SEEK_CUR);
  if (pos < 0) return -1;
  at = pos;
  return st.st_size;
}

void seek(int fd, std::int64_t at) {
  lseek(fd, static_cast<off_t>(at), SEEK_SET);
}

int processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

static_assert(sizeof(pthread_mutex_t) <= sizeof(Lock) && alignof(pthread_mutex_t) <= alignof(Lock));
static_assert(sizeof(pthread_cond_t) <= sizeof(Condition) &&
              alignof(pthread_cond_t) <= alignof(Condition));

namespace {

pthread_mutex_t* mutex_of(Lock& lock) {
  return reinterpret_cast<pthread_mutex_t*>(lock.state);
}

pthread_cond_t* cond_of(Condition& condition) {
  return reinterpret_cast<pthread_cond_t*>(condition.state);
}

}  // namespace

void init(Lock& lock) {
  pthread_mutex_init(mutex_of(lock), nullptr);
}

void init(Condition& condition) {
  pthread_cond_init(cond_of(condition), nullptr);
}

void lock(Lock& lock) {
  pthread_mutex_lock(mutex_of(lock));
}

void unlock(Lock& lock) {
  pthread_mutex_unlock(mutex_of(lock));
}

void wait(Condition& condition, Lock& lock) {
  pthread_cond_wait(cond_of(condition), mutex_of(lock));
}

void wake(Condition& condition) {
  pthread_cond_broadcast(cond_of(condition));
}

// A thread's stack. The system's default follows the stack limit (8 MiB, 32 MiB where there
// is none), address space that each of 64 threads would take from a 32-bit process or one
// under a memory limit; the threads' deepest frames take less than 100 KiB.
constexpr std::size_t kThreadStack = 1024 * 1024;

bool start_thread(void (*body)(void*), void* arg, std::uintptr_t& thread) {
#if defined(M_ARENA_MAX)
  // The threads take memory from the one arena of glibc's malloc: an arena of a thread's own
  // reserves 64 MiB of address space, which a memory limit counts, for the few blocks that a
  // thread asks for.
  mallopt(M_ARENA_MAX, 1);
#endif
  // From malloc: the C++ library's operator new would bring its exceptions along.
  struct Start {
    void (*body)(void*);
    void* arg;
  };
  Start* start = static_cast<Start*>(std::malloc(sizeof(Start)));
  if (start == nullptr) return false;
  *start = {body, arg};
  pthread_t t;
  const auto run = [](void* p) -> void* {
    const Start s = *static_cast<Start*>(p);
    std::free(p);
    s.body(s.arg);
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kThreadStack);
  const int failed = pthread_create(&t, &attr, run, start);
  pthread_attr_destroy(&attr);
  if (failed != 0) {
    std::free(start);
    return false;
  }
  thread = static_cast<std::uintptr_t>(t);
  return true;
}

void join_thread(std::uintptr_t thread) {
  pthread_join(static_cast<pthread_t>(thread), nullptr);
}

void end_thread() {
  // pthread_exit would unwind the thread's stack through the C++ runtime, which a program
  // linked statically cannot load: the thread sleeps instead, until the process ends.
  for (;;) pause();
}

char** arguments(int&, char** argv) {
  return argv;
}

constexpr std::string_view kHelpAsks[] = {"--help"};
const HelpWords kHelpWords = {kHelpAsks, "", "Manual: man ", "\n"};

int open_read(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // Linux opens a directory for reading; it cannot be read as a file, so refuse it here.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

std::string_view shown_name(const char* name, bool& exact) {
  exact = true;
  return name;
}

bool write_console_text(int, std::string_view) {
  return false;
}

void close(int fd) {
  ::close(fd);
}

bool is_console(int fd) {
  return isatty(fd) == 1;
}

bool widen_pipe(int fd, std::size_t bytes) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
#ifdef F_SETPIPE_SZ
  fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes));
#endif
  return true;
}

int last_error() {
  return errno;
}

bool is_broken_pipe(int err) {
  return err == EPIPE;
}

const char* error_text(int err) {
  return std::strerror(err);
}

void exit(int status) {
  _exit(status);
}

}  // namespace sys
