#include "platform/interrupt_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "platform/interrupt.h"

namespace tald {

namespace {

// Each record is read by the handler only while its flag is 1, and the flag
// is set only after the record is whole, so the handler never sees half of
// one.
struct PendingOutput {
  const char* path;  // null: cut back through fd instead of removing
  int dir;           // what a relative path starts from
  FileIdentity identity;
  int fd;
  std::int64_t length;
  std::int64_t origin;
};
PendingOutput g_pending;
volatile std::sig_atomic_t g_pending_set = 0;

const char* g_window_begin = nullptr;
std::size_t g_window_length = 0;
volatile std::sig_atomic_t g_window_set = 0;

const char* g_vanished_message = nullptr;
volatile std::sig_atomic_t g_vanished_set = 0;

const char* g_preamble = nullptr;
volatile std::sig_atomic_t g_preamble_set = 0;

// Set once a signal has begun to end the run.
volatile std::sig_atomic_t g_ending = 0;

// Set once the run's output is in place.
volatile std::sig_atomic_t g_done = 0;

// What each caught signal did before tald took it: the default, or the
// handler of a sanitizer's runtime, which then reports as it would have.
struct sigaction g_initial[NSIG];

void publish(volatile std::sig_atomic_t& flag) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  flag = 1;
}

void retract(volatile std::sig_atomic_t& flag) {
  flag = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Every signal whose default action ends the process, but SIGKILL (and the
// real-time ones, added where they are caught).
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#if defined(SIGPWR) && defined(__linux__)  // elsewhere ignored by default
    SIGPWR,
#endif
};

// From here on only async-signal-safe calls: fstatat, fstat, unlinkat,
// ftruncate, lseek, write, getpid, sigaction, raise, _exit.
void remove_pending_output() {
  if (g_pending_set == 0) return;
  if (g_pending.path == nullptr) {
    cut_back(g_pending.fd, g_pending.length, g_pending.origin);
    return;
  }
  struct stat st;
  if (::fstatat(g_pending.dir, g_pending.path, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == g_pending.identity.device &&
      static_cast<std::uint64_t>(st.st_ino) == g_pending.identity.file &&
      ::unlinkat(g_pending.dir, g_pending.path, 0) != 0 && g_pending.fd >= 0) {
    const int emptied = ::ftruncate(g_pending.fd, 0);  // the last thing left to try
    (void)emptied;
  }
}

void write_all(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) break;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

bool in_mapped_window(const void* address) {
  if (g_window_set == 0) return false;
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  const auto begin = reinterpret_cast<std::uintptr_t>(g_window_begin);
  return a >= begin && a - begin < g_window_length;
}

// Whether another process sent the signal (kill, sigqueue), rather than the
// system raising it for what this process did: a fault, a write past the
// file size limit (which Linux reports as sent by the process itself).
bool from_another_process(const siginfo_t* info) {
  if (info == nullptr) return false;
  bool sent = info->si_code == SI_USER || info->si_code == SI_QUEUE;
#ifdef SI_TKILL
  sent = sent || info->si_code == SI_TKILL;
#endif
  return sent && info->si_pid != ::getpid();
}

bool is_fault(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE; }

extern "C" void on_signal(int sig, siginfo_t* info, void*) {
  // Past the file size limit, returning lets the write fail with EFBIG,
  // which is reported and cleaned up like any write error.
  if (sig == SIGXFSZ && !from_another_process(info)) return;
  if (g_done != 0) {
    // A fault of the run's own recurs on return, and ends it as it would
    // have; anything else is let go.
    if (is_fault(sig) && !from_another_process(info)) ::sigaction(sig, &g_initial[sig], nullptr);
    return;
  }
  // A second signal, held back while the first cleaned up: the first, raised
  // again below, ends the run.
  if (g_ending != 0) return;
  g_ending = 1;
  if (g_preamble_set != 0) write_all(g_preamble);
  if (sig == SIGBUS && info != nullptr && !from_another_process(info) &&
      in_mapped_window(info->si_addr) && g_vanished_set != 0) {
    write_all(g_vanished_message);
    remove_pending_output();
    ::_exit(255);
  }
  remove_pending_output();
  // Die of the signal itself, so the parent sees why (a shell reports
  // 128 + sig). A fault recurs on return and ends the run the same.
  ::sigaction(sig, &g_initial[sig], nullptr);
  ::raise(sig);
}

void catch_signal(int sig, const struct sigaction& action) {
  if (sig <= 0 || sig >= NSIG) return;
  struct sigaction initial;
  if (::sigaction(sig, nullptr, &initial) != 0) return;
  // A signal ignored by whoever started us stays ignored (nohup, a shell's
  // trap ''); a SIGBUS from a fault cannot be ignored, so it is always
  // caught.
  if (sig != SIGBUS && (initial.sa_flags & SA_SIGINFO) == 0 && initial.sa_handler == SIG_IGN) {
    return;
  }
  g_initial[sig] = initial;
  ::sigaction(sig, &action, nullptr);
}

}  // namespace

void install_interrupt_cleanup() {
  struct sigaction action = {};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO;
  // One cleanup at a time; the others wait their turn.
  sigfillset(&action.sa_mask);
  for (int sig : kEndingSignals) catch_signal(sig, action);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) catch_signal(sig, action);
#endif
}

void set_input_vanished_message(const char* text) {
  retract(g_vanished_set);
  g_vanished_message = text;
  if (text != nullptr) publish(g_vanished_set);
}

void set_interrupt_preamble(const char* text) {
  retract(g_preamble_set);
  g_preamble = text;
  if (text != nullptr) publish(g_preamble_set);
}

void set_pending_output(const char* path, const FileIdentity& identity, int fd) {
  retract(g_pending_set);
  g_pending = {path, AT_FDCWD, identity, fd, 0, -1};
  publish(g_pending_set);
}

void set_pending_output_at(int dir, const char* name, const FileIdentity& identity) {
  retract(g_pending_set);
  g_pending = {name, dir, identity, -1, 0, -1};
  publish(g_pending_set);
}

void set_pending_cut(int fd, std::int64_t length, std::int64_t origin) {
  retract(g_pending_set);
  g_pending = {nullptr, AT_FDCWD, {}, fd, length, origin};
  publish(g_pending_set);
}

void clear_pending_output() { retract(g_pending_set); }

void set_run_done() { publish(g_done); }

void cut_back(int fd, std::int64_t length, std::int64_t origin) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > length) {
    const int cut = ::ftruncate(fd, static_cast<off_t>(length));
    (void)cut;
  }
  if (origin >= 0) ::lseek(fd, static_cast<off_t>(origin), SEEK_SET);
}

void set_mapped_window(const void* begin, std::size_t length) {
  retract(g_window_set);
  g_window_begin = static_cast<const char*>(begin);
  g_window_length = length;
  publish(g_window_set);
}

void clear_mapped_window() { retract(g_window_set); }

DeferredSignals::DeferredSignals() {
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &previous_);
}

DeferredSignals::~DeferredSignals() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace tald
