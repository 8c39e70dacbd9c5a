#include <pthread.h>

#include <new>

#include "platform/thread.h"

namespace tald {

struct Thread::Handle {
  pthread_t thread;
  void (*fn)(void*);
  void* arg;
};

namespace {

extern "C" void* run_thread(void* handle) {
  auto* h = static_cast<Thread::Handle*>(handle);
  h->fn(h->arg);
  return nullptr;
}

}  // namespace

Thread::Thread() = default;

Thread::~Thread() { join(); }

bool Thread::start(void (*fn)(void*), void* arg) {
  join();
  std::unique_ptr<Handle> h(new (std::nothrow) Handle{pthread_t{}, fn, arg});
  if (h == nullptr || pthread_create(&h->thread, nullptr, run_thread, h.get()) != 0) return false;
  handle_ = std::move(h);
  return true;
}

void Thread::join() {
  if (handle_ == nullptr) return;
  pthread_join(handle_->thread, nullptr);
  handle_.reset();
}

}  // namespace tald
