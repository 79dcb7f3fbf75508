// The Windows half: the console's control handler already runs on a thread
// of its own that the system starts for each event, so it makes the call
// there.
#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>

namespace mirune {
namespace {

std::function<void()>* g_callback = nullptr;
std::atomic<bool> g_called{false};

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (g_callback && !g_called.exchange(true)) (*g_callback)();
  return TRUE;
}

}  // namespace

void on_interrupt(std::function<void()> callback) {
  g_callback = new std::function<void()>(std::move(callback));  // kept for the process's life
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void ignore_broken_pipes() {}

}  // namespace mirune
