// Windows implementation of the raw calls beneath the text streams: the standard handles and
// opened files are used as raw handles, with no C runtime text mode in between, so the text
// rules above give the same bytes as on Linux. Threads, locks and conditions are the system's
// own (SRW locks and condition variables), with no threads library in between.
#include <windows.h>

#include <bit>
#include <charconv>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "sys.h"

// The C runtime's start-up expands wildcards in the arguments where this is 1 (a choice made
// when the runtime is built, or by linking CRT_glob.o); 0 here keeps the arguments as the
// start-up splits them, so `joinlines *` names the file `*`.
extern "C" {
int _dowildcard = 0;

// The C runtime's own split of the wide command line, by the rules it splits argv by.
struct _startupinfo {
  int newmode;
};
int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int wildcards,
                           _startupinfo* info);
}

namespace sys {

namespace {

// A function that the system calls (a thread's start, a console handler) starts on a stack
// that the 32-bit Windows ABI aligns to 4 bytes only, while the compiler's code below it keeps
// 16-byte slots for SSE2 values (movdqa, paddq on the stack): such an entry realigns it.
#if defined(__i386__)
#define SYSTEM_ENTRY __attribute__((force_align_arg_pointer))
#else
#define SYSTEM_ENTRY
#endif

// Descriptors 0, 1 and 2 are the standard handles; open_read hands out 3 and up, each an
// index into this table.
constexpr int kFirstOpened = 3;
HANDLE opened[kMaxOpenFiles];

// The code of the last failed call, one a thread: workers read a file at once.
thread_local DWORD error = 0;

HANDLE handle(int fd) {
  switch (fd) {
    case 0:
      return GetStdHandle(STD_INPUT_HANDLE);
    case 1:
      return GetStdHandle(STD_OUTPUT_HANDLE);
    case 2:
      return GetStdHandle(STD_ERROR_HANDLE);
  }
  if (fd >= kFirstOpened && fd < kFirstOpened + kMaxOpenFiles) return opened[fd - kFirstOpened];
  return INVALID_HANDLE_VALUE;
}

// Calls handed more than a DWORD can count take it in parts.
DWORD clamp(std::size_t n) {
  return n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
}

// Older consoles refuse a single write much above 64 KB; output to one goes in smaller parts.
constexpr DWORD kConsoleWrite = 16 * 1024;

// The longest path Windows takes is 32767 UTF-16 units; in UTF-8 a unit takes at most three
// bytes. Names are converted in these buffers, one at a time.
constexpr int kNameUnits = 32768;
wchar_t wide[kNameUnits];
wchar_t full[kNameUnits];
char narrow[3 * kNameUnits];

// UTF-8 text as UTF-16 in `wide`; its length, or -1 when it does not fit.
int to_wide(std::string_view text) {
  if (text.size() > 3 * static_cast<std::size_t>(kNameUnits - 1)) return -1;
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide,
                                    kNameUnits - 1);
  if (n == 0 && !text.empty()) return -1;
  wide[n] = L'\0';
  return n;
}

// The path in `wide` in the form that passes the classic limit of MAX_PATH characters: its
// full path behind \\?\ (\\?\UNC\ for a network path), which the system takes as it is.
const wchar_t* long_form() {
  constexpr std::wstring_view kLocal = L"\\\\?\\", kUnc = L"\\\\?\\UNC\\";
  const DWORD room = kNameUnits - kUnc.size();
  const DWORD n = GetFullPathNameW(wide, room, full + kUnc.size(), nullptr);
  if (n == 0 || n >= room) return wide;
  wchar_t* path = full + kUnc.size();
  if (n < MAX_PATH || std::wstring_view(path, 4) == kLocal) return wide;
  if (path[0] == L'\\' && path[1] == L'\\' && path[2] != L'.' && path[2] != L'?') {
    // \\server\share\... becomes \\?\UNC\server\share\...
    path += 2 - static_cast<std::ptrdiff_t>(kUnc.size());
    kUnc.copy(path, kUnc.size());
    return path;
  }
  path -= kLocal.size();
  kLocal.copy(path, kLocal.size());
  return path;
}

// The console whose input mode read changed, and the mode it had: the program puts it back
// on every way out, an interrupt key included.
HANDLE changed_console = nullptr;
DWORD saved_mode = 0;

void restore_console() {
  if (changed_console != nullptr) SetConsoleMode(changed_console, saved_mode);
}

// FALSE passes the key on, so the system's own handler still ends the process.
SYSTEM_ENTRY BOOL WINAPI on_interrupt(DWORD) {
  restore_console();
  return FALSE;
}

}  // namespace

std::ptrdiff_t read(int fd, char* buf, std::size_t n) {
  HANDLE h = handle(fd);
  DWORD mode;
  if (GetConsoleMode(h, &mode) && (mode & ENABLE_LINE_INPUT) == 0) {
    // A console is read in its line mode: a read returns once Enter is pressed.
    if (changed_console == nullptr) {
      saved_mode = mode;
      changed_console = h;
      SetConsoleCtrlHandler(on_interrupt, TRUE);
    }
    SetConsoleMode(h, mode | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
  }
  DWORD got = 0;
  if (ReadFile(h, buf, clamp(n), &got, nullptr)) return got;
  DWORD err = GetLastError();
  // A pipe whose writers have all gone has come to its end.
  if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return 0;
  error = err;
  return -1;
}

std::ptrdiff_t write(int fd, const char* buf, std::size_t n) {
  HANDLE h = handle(fd);
  DWORD mode;
  if (n > kConsoleWrite && GetConsoleMode(h, &mode)) n = kConsoleWrite;
  DWORD put = 0;
  if (WriteFile(h, buf, clamp(n), &put, nullptr)) {
    if (put > 0) return put;
    error = ERROR_WRITE_FAULT;  // no progress on a non-empty write: treat as an I/O error
    return -1;
  }
  error = GetLastError();
  return -1;
}

char** arguments(int& argc, char** argv) {
  int n = 0;
  wchar_t** args = nullptr;
  wchar_t** env = nullptr;
  _startupinfo info{0};
  if (__wgetmainargs(&n, &args, &env, _dowildcard, &info) < 0 || args == nullptr) return argv;
  // One block for the pointers and the text, taken once and kept for the program's life.
  std::size_t bytes = (n + 1) * sizeof(char*);
  for (int i = 0; i < n; i++)
    bytes += WideCharToMultiByte(CP_UTF8, 0, args[i], -1, nullptr, 0, nullptr, nullptr);
  auto** out = static_cast<char**>(HeapAlloc(GetProcessHeap(), 0, bytes));
  if (out == nullptr) return argv;
  char* text = reinterpret_cast<char*>(out + n + 1);
  char* end = reinterpret_cast<char*>(out) + bytes;
  for (int i = 0; i < n; i++) {
    out[i] = text;
    text += WideCharToMultiByte(CP_UTF8, 0, args[i], -1, text, static_cast<int>(end - text),
                                nullptr, nullptr);
  }
  out[n] = nullptr;
  argc = n;
  return out;
}

// A Windows program also answers the system's own way to ask for help; its manual is a text
// file beside it.
constexpr std::string_view kHelpAsks[] = {"--help", "/?"};
const HelpWords kHelpWords = {kHelpAsks, " (or /?)",
                              "Manual: ", ".txt, in the folder of the program\n"};

int open_read(const char* path) {
  int slot = 0;
  while (slot < kMaxOpenFiles && opened[slot] != nullptr) slot++;
  if (slot == kMaxOpenFiles) {
    error = ERROR_TOO_MANY_OPEN_FILES;
    return -1;
  }
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened: it is refused here.
  if (to_wide(path) < 0) {
    error = ERROR_FILENAME_EXCED_RANGE;
    return -1;
  }
  HANDLE h =
      CreateFileW(long_form(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(h);
    error = ERROR_DIRECTORY;
    return -1;
  }
  opened[slot] = h;
  return kFirstOpened + slot;
}

std::string_view shown_name(const char* name, bool& exact) {
  exact = false;
  const int n = to_wide(name);
  if (n <= 0) return name;
  BOOL lost = FALSE;
  const int len = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, n, narrow, sizeof narrow,
                                      nullptr, &lost);
  if (len == 0 || lost) return name;
  exact = true;
  return {narrow, static_cast<std::size_t>(len)};
}

bool write_console_text(int fd, std::string_view text) {
  HANDLE h = handle(fd);
  DWORD mode;
  if (!GetConsoleMode(h, &mode)) return false;
  const int n = to_wide(text);
  if (n < 0) return false;
  // In parts of at most kConsoleWrite bytes, none ending inside a surrogate pair. Once part
  // of the text is on the screen, a failure no longer sends the caller to write it again.
  constexpr int kPart = kConsoleWrite / sizeof(wchar_t);
  for (int done = 0; done < n;) {
    int len = n - done < kPart ? n - done : kPart;
    if (len < n - done && IS_HIGH_SURROGATE(wide[done + len - 1])) len--;
    DWORD put = 0;
    if (!WriteConsoleW(h, wide + done, static_cast<DWORD>(len), &put, nullptr) || put == 0)
      return done > 0;
    done += static_cast<int>(put);
  }
  return true;
}

void close(int fd) {
  if (fd >= kFirstOpened && fd < kFirstOpened + kMaxOpenFiles) {
    CloseHandle(opened[fd - kFirstOpened]);
    opened[fd - kFirstOpened] = nullptr;
  }
}

// A real console, whose mode can be read; the NUL device and pipes are not consoles.
bool is_console(int fd) {
  DWORD mode;
  return GetConsoleMode(handle(fd), &mode) != 0;
}

// The handle is synchronous, so Windows moves its position to the read's end as well: callers
// that read at offsets set the position with seek afterwards.
std::ptrdiff_t read_at(int fd, char* buf, std::size_t n, std::int64_t at) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(at));
  where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(at) >> 32);
  DWORD got = 0;
  if (ReadFile(handle(fd), buf, clamp(n), &got, &where)) return got;
  // A read that starts at or past the end fails with this, where one without an offset reads 0.
  const DWORD err = GetLastError();
  if (err == ERROR_HANDLE_EOF) return 0;
  error = err;
  return -1;
}

// A console, a pipe or a device such as NUL has another type than a disk file.
std::int64_t file_size(int fd, std::int64_t& at) {
  HANDLE h = handle(fd);
  LARGE_INTEGER size, pos, zero{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size) ||
      !SetFilePointerEx(h, zero, &pos, FILE_CURRENT))
    return -1;
  at = pos.QuadPart;
  return size.QuadPart;
}

void seek(int fd, std::int64_t at) {
  LARGE_INTEGER to;
  to.QuadPart = at;
  SetFilePointerEx(handle(fd), to, nullptr, FILE_BEGIN);
}

int processors() {
  DWORD_PTR mine = 0, all = 0;
  // Both masks are 0 where the process's threads span processor groups (above 64 processors).
  if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &all) && mine != 0)
    return std::popcount(mine);
  const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n > 0 ? static_cast<int>(n) : 1;
}

static_assert(sizeof(SRWLOCK) <= sizeof(Lock) && alignof(SRWLOCK) <= alignof(Lock));
static_assert(sizeof(CONDITION_VARIABLE) <= sizeof(Condition) &&
              alignof(CONDITION_VARIABLE) <= alignof(Condition));

namespace {

SRWLOCK* srw_of(Lock& lock) {
  return reinterpret_cast<SRWLOCK*>(lock.state);
}

CONDITION_VARIABLE* cond_of(Condition& condition) {
  return reinterpret_cast<CONDITION_VARIABLE*>(condition.state);
}

// What a thread from start_thread runs; from malloc, as the C++ library's operator new would
// bring its exceptions along.
struct Start {
  void (*body)(void*);
  void* arg;
};

SYSTEM_ENTRY DWORD WINAPI run_thread(void* p) {
  const Start s = *static_cast<Start*>(p);
  std::free(p);
  s.body(s.arg);
  return 0;
}

}  // namespace

void init(Lock& lock) {
  InitializeSRWLock(srw_of(lock));
}

void init(Condition& condition) {
  InitializeConditionVariable(cond_of(condition));
}

void lock(Lock& lock) {
  AcquireSRWLockExclusive(srw_of(lock));
}

void unlock(Lock& lock) {
  ReleaseSRWLockExclusive(srw_of(lock));
}

// With INFINITE it fails only where the lock is not held, which callers never do.
void wait(Condition& condition, Lock& lock) {
  SleepConditionVariableSRW(cond_of(condition), srw_of(lock), INFINITE, 0);
}

void wake(Condition& condition) {
  WakeAllConditionVariable(cond_of(condition));
}

// The thread is known by its handle, which join_thread closes.
bool start_thread(void (*body)(void*), void* arg, std::uintptr_t& thread) {
  Start* start = static_cast<Start*>(std::malloc(sizeof(Start)));
  if (start == nullptr) return false;
  *start = {body, arg};
  HANDLE h = CreateThread(nullptr, 0, run_thread, start, 0, nullptr);
  if (h == nullptr) {
    std::free(start);
    return false;
  }
  thread = reinterpret_cast<std::uintptr_t>(h);
  return true;
}

void join_thread(std::uintptr_t thread) {
  HANDLE h = reinterpret_cast<HANDLE>(thread);
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
}

// ExitThread unwinds nothing: the thread's stack and what it holds stay as they are.
void end_thread() {
  ExitThread(0);
}

// A pipe's buffer is set by its maker on Windows; larger writes help all the same.
bool widen_pipe(int fd, std::size_t) {
  return GetFileType(handle(fd)) == FILE_TYPE_PIPE;
}

int last_error() {
  return static_cast<int>(error);
}

// Without SIGPIPE, a reader that has gone shows as a failed write with one of these (wine
// reports a Unix pipe without readers as not connected, as Windows does a named pipe).
bool is_broken_pipe(int err) {
  return err == ERROR_BROKEN_PIPE || err == ERROR_NO_DATA || err == ERROR_PIPE_NOT_CONNECTED;
}

// In English where the system has that text, as the C locale gives it on Linux.
const char* error_text(int err) {
  static char text[512];
  const auto code = static_cast<DWORD>(err);
  DWORD len = 0;
  for (DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
    if (len == 0) {
      len = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, language, text, sizeof text, nullptr);
    }
  }
  if (len == 0) {
    constexpr std::string_view kUnknown = "Windows error ";
    kUnknown.copy(text, kUnknown.size());
    char* end = std::to_chars(text + kUnknown.size(), text + sizeof text - 1, code).ptr;
    len = static_cast<DWORD>(end - text);
  }
  // The system's texts end in CR LF; the message adds its own line end.
  while (len > 0 && (text[len - 1] == '\r' || text[len - 1] == '\n' || text[len - 1] == ' ')) len--;
  text[len] = '\0';
  return text;
}

// ExitProcess takes the status as an unsigned 32-bit code: -1 leaves as 4294967295.
void exit(int status) {
  restore_console();
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace sys
