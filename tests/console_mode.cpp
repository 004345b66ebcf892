// A Windows helper for the tests: takes line input off its console, runs the command line it
// is given on that console, and writes the input mode before and after as two numbers. A
// program that changes the mode must have put it back when it ends.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int main() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD before = 0;
  if (!GetConsoleMode(in, &before)) return 2;
  before &= ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
  SetConsoleMode(in, before);
  GetConsoleMode(in, &before);

  // The command line after this program's own name.
  const wchar_t* rest = GetCommandLineW();
  bool quoted = false;
  for (; *rest != L'\0' && (quoted || (*rest != L' ' && *rest != L'\t')); rest++) {
    if (*rest == L'"') quoted = !quoted;
  }
  while (*rest == L' ' || *rest == L'\t') rest++;
  wchar_t command[4096];
  std::wcsncpy(command, rest, 4095);
  command[4095] = L'\0';

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return 3;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD after = 0;
  GetConsoleMode(in, &after);
  std::printf("mode %lu %lu\n", static_cast<unsigned long>(before),
              static_cast<unsigned long>(after));
  return 0;
}
