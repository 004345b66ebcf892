// Preloaded into a program by the tests: reads of standard input fail with EIO from byte
// CSV_EIO_AT on, as a disk that cannot read a sector does. A read that reaches that byte
// gives what comes before it, the next one fails; so do pread calls at or past it. And a read
// that asks for any byte from CSV_TRIP_AT on ends the process with SIGABRT: a program that
// reads further than it should is caught.
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

long long byte_of(const char* name) {
  const char* at = std::getenv(name);
  return at != nullptr ? std::atoll(at) : -1;
}

// The bytes of a read of n at `at` that may be given: -1 where it must fail.
ssize_t allowed(int fd, size_t n, long long at) {
  const long long trip = byte_of("CSV_TRIP_AT");
  if (fd == 0 && trip >= 0 && at + static_cast<long long>(n) > trip) std::abort();
  const long long from = byte_of("CSV_EIO_AT");
  if (fd != 0 || from < 0 || at + static_cast<long long>(n) <= from) return n;
  if (at >= from) {
    errno = EIO;
    return -1;
  }
  return from - at;
}

ssize_t pread_allowed(const char* name, int fd, void* buf, size_t n, off_t at) {
  using Pread = ssize_t (*)(int, void*, size_t, off_t);
  const Pread real = reinterpret_cast<Pread>(dlsym(RTLD_NEXT, name));
  const ssize_t k = allowed(fd, n, at);
  return k < 0 ? -1 : real(fd, buf, k, at);
}

}  // namespace

extern "C" {

// Both names of the call, by their symbols (the header may name one after the other).
ssize_t shim_pread(int fd, void* buf, size_t n, off_t at) __asm__("pread");
ssize_t shim_pread(int fd, void* buf, size_t n, off_t at) {
  return pread_allowed("pread", fd, buf, n, at);
}

ssize_t shim_pread64(int fd, void* buf, size_t n, off_t at) __asm__("pread64");
ssize_t shim_pread64(int fd, void* buf, size_t n, off_t at) {
  return pread_allowed("pread64", fd, buf, n, at);
}

ssize_t read(int fd, void* buf, size_t n) {
  using Read = ssize_t (*)(int, void*, size_t);
  const Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
  const off_t at = fd == 0 ? lseek(0, 0, SEEK_CUR) : -1;
  const ssize_t k = at >= 0 ? allowed(fd, n, at) : static_cast<ssize_t>(n);
  return k < 0 ? -1 : real(fd, buf, k);
}

}  // extern "C"
