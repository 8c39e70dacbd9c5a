#include "common/worker.h"

namespace tald {

Worker::~Worker() {
  if (!running_) return;
  wait();
  stop_ = true;
  go_.release();
  thread_.join();
}

void Worker::start() {
  if (!running_) running_ = thread_.start(loop, this);
}

void Worker::post(void (*fn)(void*), void* arg) {
  if (!running_) {
    fn(arg);
    return;
  }
  fn_ = fn;
  arg_ = arg;
  pending_ = true;
  go_.release();
}

void Worker::wait() {
  if (!pending_) return;
  done_.acquire();
  pending_ = false;
}

// The semaphores order every access: fn_, arg_ and stop_ are written before
// go_ is released and read after it is acquired.
void Worker::loop(void* self) {
  auto* w = static_cast<Worker*>(self);
  for (;;) {
    w->go_.acquire();
    if (w->stop_) return;
    w->fn_(w->arg_);
    w->done_.release();
  }
}

}  // namespace tald
