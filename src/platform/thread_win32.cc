#include <windows.h>

#include <new>

#include "platform/thread.h"

namespace tald {

struct Thread::Handle {
  HANDLE thread;
  void (*fn)(void*);
  void* arg;
};

namespace {

DWORD WINAPI run_thread(LPVOID handle) {
  auto* h = static_cast<Thread::Handle*>(handle);
  h->fn(h->arg);
  return 0;
}

}  // namespace

Thread::Thread() = default;

Thread::~Thread() { join(); }

bool Thread::start(void (*fn)(void*), void* arg) {
  join();
  std::unique_ptr<Handle> h(new (std::nothrow) Handle{nullptr, fn, arg});
  if (h == nullptr) return false;
  h->thread = CreateThread(nullptr, 0, run_thread, h.get(), 0, nullptr);
  if (h->thread == nullptr) return false;
  handle_ = std::move(h);
  return true;
}

void Thread::join() {
  if (handle_ == nullptr) return;
  WaitForSingleObject(handle_->thread, INFINITE);
  CloseHandle(handle_->thread);
  handle_.reset();
}

}  // namespace tald
