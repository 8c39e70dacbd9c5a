// A second thread of the process, for work that runs beside the caller's.
#ifndef TALD_PLATFORM_THREAD_H_
#define TALD_PLATFORM_THREAD_H_

#include <memory>

namespace tald {

class Thread {
 public:
  Thread();
  // Waits for the thread to end.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Runs fn(arg) on a new thread. False when the system gives none (a limit
  // on processes, no memory): the caller then does the work itself.
  bool start(void (*fn)(void*), void* arg);

  // Waits for the thread to end, if one was started.
  void join();

  struct Handle;  // the system's own, in each source

 private:
  std::unique_ptr<Handle> handle_;
};

}  // namespace tald

#endif  // TALD_PLATFORM_THREAD_H_
