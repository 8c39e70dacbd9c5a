/*
 * Runs posted jobs one at a time on a second thread. pending_, under mutex_, is the handshake:
 * post() sets it and the loop clears it once the job returns, and both wait() and the destructor
 * block until it is clear.
 */
#include "common/worker.h"

namespace tald {

Worker::~Worker() {
  if (!running_) return;
  {
    std::unique_lock lock(mutex_);
    // Stops only after the pending job has run, so that a posted job is never dropped.
    changed_.wait(lock, [this] { return !pending_; });
    stop_ = true;
  }
  changed_.notify_all();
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
  {
    std::lock_guard lock(mutex_);
    fn_ = fn;
    arg_ = arg;
    pending_ = true;
  }
  changed_.notify_all();
}

void Worker::wait() {
  if (!running_) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !pending_; });
}

void Worker::loop(void* self) {
  auto* w = static_cast<Worker*>(self);
  std::unique_lock lock(w->mutex_);
  for (;;) {
    w->changed_.wait(lock, [w] { return w->pending_ || w->stop_; });
    if (w->stop_) return;
    lock.unlock();
    w->fn_(w->arg_);
    lock.lock();
    w->pending_ = false;
    w->changed_.notify_all();
  }
}

}  // namespace tald
