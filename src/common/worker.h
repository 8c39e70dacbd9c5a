// One job at a time on a second thread, handed over and waited for: two
// digests over the same bytes then take two cores and the time of one.
#ifndef TALD_COMMON_WORKER_H_
#define TALD_COMMON_WORKER_H_

#include <condition_variable>
#include <mutex>

#include "platform/thread.h"

namespace tald {

class Worker {
 public:
  Worker() = default;
  // Ends the thread, once its job is done.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Starts the thread. Without one (the system gave none) every job runs on
  // the caller's thread, within post().
  void start();

  // Runs fn(arg) on the thread and returns at once. REQUIRES: the job
  // posted before has been waited for.
  void post(void (*fn)(void*), void* arg);

  // Returns once the job posted last is done; at once if none is pending.
  void wait();

 private:
  static void loop(void* self);

  Thread thread_;
  bool running_ = false;
  // Guarded by mutex_: a job to run, whether it is done, and the end.
  std::mutex mutex_;
  std::condition_variable changed_;
  void (*fn_)(void*) = nullptr;
  void* arg_ = nullptr;
  bool pending_ = false;
  bool stop_ = false;
};

}  // namespace tald

#endif  // TALD_COMMON_WORKER_H_
