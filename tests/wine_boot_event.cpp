// Sets wine's boot event: a helper for running Windows programs under a wine whose own boot
// program cannot start. Each program that wine starts waits for this event until the prefix
// has booted; set, it lets every start go on at once. The first process of a session makes the
// event and leaves it unset, so this one goes first. With --stay it stays, holding the event
// for a session of tests; with --linger, for a few seconds, so that the session does not end
// before the program started after it has joined (a new session would want its event again).
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <cstring>

extern "C" NTSTATUS NTAPI NtCreateEvent(PHANDLE event, ACCESS_MASK access,
                                        POBJECT_ATTRIBUTES attributes, int type, BOOLEAN state);

int main(int argc, char** argv) {
  wchar_t name[] = L"\\KernelObjects\\__wineboot_event";
  UNICODE_STRING ustr{sizeof name - sizeof(wchar_t), sizeof name, name};
  OBJECT_ATTRIBUTES attr{sizeof attr, nullptr, &ustr, OBJ_OPENIF, nullptr, nullptr};
  HANDLE event = nullptr;
  constexpr int kNotificationEvent = 0;
  NTSTATUS status = NtCreateEvent(&event, EVENT_ALL_ACCESS, &attr, kNotificationEvent, TRUE);
  if (status < 0) {
    std::printf("NtCreateEvent failed: 0x%08lx\n", static_cast<unsigned long>(status));
    return 1;
  }
  SetEvent(event);
  std::printf("set\n");
  std::fflush(stdout);
  if (argc > 1 && std::strcmp(argv[1], "--stay") == 0) Sleep(INFINITE);
  // Long enough for the program started beside it to join the session that holds the event.
  if (argc > 1 && std::strcmp(argv[1], "--linger") == 0) Sleep(5000);
}
