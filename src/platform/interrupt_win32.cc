#include "platform/interrupt_win32.h"

#include <atomic>
#include <cstring>

#include "platform/interrupt.h"
#include "platform/win32.h"

namespace tald {

namespace {

// The handler runs on a thread of its own, hence atomics.
std::atomic<const wchar_t*> g_pending{nullptr};
std::atomic<const char*> g_preamble{nullptr};

// Taken by the handler, and kept once it ends the run.
SRWLOCK g_lock = SRWLOCK_INIT;
bool g_done = false;  // the output is in place; guarded by g_lock

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  AcquireSRWLockExclusive(&g_lock);
  if (g_done) {
    ReleaseSRWLockExclusive(&g_lock);
    return TRUE;  // handled: the run goes on to its end
  }
  if (const char* text = g_preamble.load()) {
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written,
              nullptr);
  }
  // Open with FILE_SHARE_DELETE, the file goes when its last handle closes.
  if (const wchar_t* path = g_pending.exchange(nullptr)) DeleteFileW(path);
  return FALSE;  // the default then ends the process, as a signal would
}

}  // namespace

void install_interrupt_cleanup() { SetConsoleCtrlHandler(on_console_event, TRUE); }

void set_interrupt_preamble(const char* text) { g_preamble.store(text); }

// Inputs are never mapped here: nothing can vanish under the reader.
void set_input_vanished_message(const char*) {}

void set_pending_output(const wchar_t* path) { g_pending.store(path); }

void clear_pending_output() { g_pending.store(nullptr); }

HeldConsoleEvents::HeldConsoleEvents() { AcquireSRWLockExclusive(&g_lock); }

HeldConsoleEvents::~HeldConsoleEvents() { ReleaseSRWLockExclusive(&g_lock); }

void set_run_done() { g_done = true; }

}  // namespace tald
