// Sets wine's boot event and stays: a helper for tests that run Windows programs under a wine
// whose own boot program cannot start. Each program that wine starts waits for this event
// until the prefix has booted; set, it lets every start go on at once.
#include <windows.h>
#include <winternl.h>

#include <cstdio>

extern "C" NTSTATUS NTAPI NtCreateEvent(PHANDLE event, ACCESS_MASK access,
                                        POBJECT_ATTRIBUTES attributes, int type, BOOLEAN state);

int main() {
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
  Sleep(INFINITE);
}
