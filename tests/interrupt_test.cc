// A run cut short never leaves a half-written checksum file or patch under
// its name, and never harms what stood there before: a later step must not
// trust a cut-off output. Even SIGKILL, which no cleanup can catch, leaves
// only a temporary file named after the output. An interrupted -f needs no
// cleanup: applying the same patch again completes the repair.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/ptrace.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/bytes.h"
#include "support/patch_image.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {
namespace {

// Every signal whose default ends a process: tald's temporary output must
// not outlive any of them. SIGXFSZ from another process ends the run like
// the rest; the file size limit's own makes a write fail instead.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,   SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

// Whether pid is in the system call that opens a file, as /proc shows.
bool in_open(pid_t pid) {
#ifdef SYS_openat
  const std::string call = read_file("/proc/" + std::to_string(pid) + "/syscall");
  return call.starts_with(std::to_string(SYS_openat) + " ");
#else
  static_cast<void>(pid);
  return false;
#endif
}

// pid's exit status, or 128 + signal; nothing if it runs on for 10 s, when
// it is killed.
std::optional<int> wait_at_most_10s(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    int wstatus = 0;
    if (::waitpid(pid, &wstatus, WNOHANG) == pid) {
      return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  wait_for(pid);
  return std::nullopt;
}

#ifdef __linux__
bool is_rename(std::uint64_t call) {
#ifdef SYS_rename
  if (call == SYS_rename) return true;
#endif
#ifdef SYS_renameat
  if (call == SYS_renameat) return true;
#endif
  return call == SYS_renameat2;
}

// Runs tald under ptrace and sends it sig as the first rename that
// succeeds returns: the run's status, or nothing if it renamed nothing.
std::optional<int> signal_after_rename(const std::vector<std::string>& args, int sig) {
  std::vector<char*> argv = {const_cast<char*>(TALD_BINARY)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) _exit(126);
    std::signal(SIGPIPE, SIG_DFL);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  int wstatus = 0;
  if (::waitpid(pid, &wstatus, 0) != pid || !WIFSTOPPED(wstatus)) return wait_for(pid);
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  std::uint64_t entered = ~std::uint64_t{0};
  int pass_on = 0;  // a signal of the run's own, delivered as it came
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, pass_on);
    pass_on = 0;
    if (::waitpid(pid, &wstatus, 0) != pid || !WIFSTOPPED(wstatus)) return std::nullopt;
    if (WSTOPSIG(wstatus) != (SIGTRAP | 0x80)) {
      if (wstatus >> 16 == 0) pass_on = WSTOPSIG(wstatus);  // not a ptrace event
      continue;
    }
    __ptrace_syscall_info info = {};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) continue;
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      entered = info.entry.nr;
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && is_rename(entered) && !info.exit.is_error) {
      ::kill(pid, sig);
      ::ptrace(PTRACE_DETACH, pid, nullptr, 0);
      return wait_for(pid);
    }
  }
}
#endif

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }

  // Starts tald reading its input from a FIFO, feeds it some bytes, waits
  // until its temporary output exists, then sends sig while tald waits for
  // more.
  int interrupt(const std::vector<std::string>& args, int sig) {
    return interrupt(args, sig, [this] { return temp_files(dir_.root()).size() == 1; });
  }

  // The same, feeding `feed` bytes and waiting until under_way() holds,
  // with standard output past what out_path holds.
  int interrupt(const std::vector<std::string>& args, int sig,
                const std::function<bool()>& under_way, const std::string& out_path = "",
                std::size_t feed = 100000) {
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    const pid_t pid = spawn_tald(args, "", out_path);
    const int fifo = ::open(fifo_.c_str(), O_WRONLY);  // blocks until tald opens it
    EXPECT_GE(fifo, 0);
    const std::string some(feed, 'x');
    EXPECT_EQ(::write(fifo, some.data(), some.size()), static_cast<ssize_t>(some.size()));
    for (int i = 0; i < 2000 && !under_way(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(under_way()) << "tald never started its output";
    ::kill(pid, sig);
    const int status = wait_for(pid);
    ::close(fifo);
    ::unlink(fifo_.c_str());
    return status;
  }

  TempDir dir_;
  const std::string fifo_ = dir_.path("fifo");
};

TEST_F(InterruptTest, NoOutputIsLeftHalfWritten) {
  write_file(dir_.path("chk"), checksum_image("abc", 4));
  const std::string out = dir_.path("out");
  std::vector<int> signals(std::begin(kEndingSignals), std::end(kEndingSignals));
  signals.push_back(SIGKILL);
  for (int sig : signals) {
    for (const bool earlier : {false, true}) {
      for (const auto& args : {std::vector<std::string>{fifo_, "-c", out},
                               std::vector<std::string>{fifo_, "-p", dir_.path("chk"), out}}) {
        SCOPED_TRACE(std::string(strsignal(sig)) +
                     (earlier ? ", earlier output " : ", no output ") + args[1]);
        ::unlink(out.c_str());
        if (earlier) write_file(out, "earlier");
        EXPECT_EQ(interrupt(args, sig), 128 + sig);
        EXPECT_EQ(file_exists(out), earlier);
        if (earlier) {
          EXPECT_EQ(read_file(out), "earlier");
        }
        const std::vector<std::string> left = temp_files(dir_.root());
        if (sig != SIGKILL) {
          EXPECT_EQ(left, std::vector<std::string>{});
        } else {
          ASSERT_EQ(left.size(), 1u);
          EXPECT_TRUE(left[0].starts_with("out.tald-")) << left[0];
          ::unlink(dir_.path(left[0]).c_str());
        }
      }
    }
  }
}

// Once the output has its name the run has done its work: a signal that
// comes then ends nothing, and the run reports its success.
TEST_F(InterruptTest, ASignalOnceTheOutputIsInPlaceEndsNothing) {
  TALD_LINUX_ONLY("ptrace holds the run as its rename returns");
  TALD_NOT_UNDER_QEMU("ptrace would see the emulator's own system calls");
#ifdef __linux__
  const std::string in = dir_.path("in");
  write_file(in, "abcdefgh");
  write_file(dir_.path("chk"), checksum_image("abcdefgX", 4));
  const std::string out = dir_.path("out");
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGUSR1}) {
    for (const auto& args : {std::vector<std::string>{in, "-c4", out},
                             std::vector<std::string>{in, "-p", dir_.path("chk"), out}}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + " " + args[1]);
      const std::string expected = dir_.path("expected");
      std::vector<std::string> plain = args;
      plain.back() = expected;
      ASSERT_EQ(run_tald(plain).status, 0);
      write_file(out, "earlier");
      const std::optional<int> status = signal_after_rename(args, sig);
      ASSERT_TRUE(status.has_value()) << "the run renamed nothing";
      EXPECT_EQ(*status, 0);
      EXPECT_EQ(read_file(out), read_file(expected));
      EXPECT_EQ(temp_files(dir_.root()), std::vector<std::string>{});
    }
  }
#endif
}

// nohup, or a shell's `trap '' SIG`, starts a run with signals ignored:
// they stay ignored, and the run completes.
TEST_F(InterruptTest, SignalsIgnoredAtTheStartStayIgnored) {
  const std::string out = dir_.path("out");
  const std::string some(100000, 'x');
  for (int sig : {SIGHUP, SIGTERM, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(strsignal(sig));
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    struct sigaction ignore = {}, previous;
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(sig, &ignore, &previous), 0);
    const pid_t pid = spawn_tald({fifo_, "-c", out});
    ::sigaction(sig, &previous, nullptr);
    const int fifo = ::open(fifo_.c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    EXPECT_EQ(::write(fifo, some.data(), some.size()), static_cast<ssize_t>(some.size()));
    for (int i = 0; i < 2000 && temp_files(dir_.root()).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, sig);
    EXPECT_EQ(::write(fifo, some.data(), some.size()), static_cast<ssize_t>(some.size()));
    ::close(fifo);
    EXPECT_EQ(wait_for(pid), 0);
    EXPECT_TRUE(read_file(out) == checksum_image(some + some, 16384));
    ::unlink(fifo_.c_str());
  }
}

// A FIFO with no reader holds the run in the open of its output, where the
// signals end it as anywhere else, leaving the FIFO as it was.
TEST_F(InterruptTest, WaitingToOpenAFifoOutput) {
  TALD_LINUX_ONLY("/proc shows the run waiting in the open");
  TALD_NOT_UNDER_QEMU("/proc shows the emulator's own system calls");
  const std::string in = dir_.path("in");
  write_file(in, "abcdefgh");
  write_file(dir_.path("chk"), checksum_image("abcdefgX", 4));
  ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
  for (int sig : kEndingSignals) {
    for (const auto& args : {std::vector<std::string>{in, "-c", fifo_},
                             std::vector<std::string>{in, "-p", dir_.path("chk"), fifo_}}) {
      SCOPED_TRACE(std::string(strsignal(sig)) + " " + args[1]);
      const pid_t pid = spawn_tald(args);
      bool waiting = false;
      for (int i = 0; i < 2000 && !(waiting = in_open(pid)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_TRUE(waiting) << "tald never waited to open its output";
      ::kill(pid, sig);
      const std::optional<int> status = wait_at_most_10s(pid);
      ASSERT_TRUE(status.has_value()) << "the signal did not end the run";
      EXPECT_EQ(*status, 128 + sig);
      struct stat st;
      ASSERT_EQ(::lstat(fifo_.c_str(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
      EXPECT_EQ(temp_files(dir_.root()), std::vector<std::string>{});
    }
  }
}

// Written through a descriptor of the shell's, a cut-short output is taken
// back: the file ends where it ended before the run.
TEST_F(InterruptTest, OutputThroughADescriptorIsTakenBack) {
  write_file(dir_.path("chk"), checksum_image("abc", 4));
  const std::string log = dir_.path("log");
  for (int sig : {SIGINT, SIGTERM, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    write_file(log, "earlier\n");
    const auto grown = [&log] { return read_file(log).size() > 8; };
    // More than the window in which a pipe's bytes are compared, so that
    // some of the patch goes out.
    EXPECT_EQ(interrupt({fifo_, "-p", dir_.path("chk"), "/dev/stdout"}, sig, grown, log, 3 << 20),
              128 + sig);
    EXPECT_TRUE(read_file(log) == "earlier\n") << read_file(log).size() << " bytes";
  }
}

TEST_F(InterruptTest, ApplyingAPatchAgainGivesTheSameFile) {
  const std::string good = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string bad = "ABCDxFGHIJKLMNOPQRSTUVWXYZ0123";
  write_file(dir_.path("bad"), bad);
  write_file(dir_.path("good"), good);
  ASSERT_EQ(run_tald({dir_.path("bad"), "-c4"}).status, 0);
  ASSERT_EQ(
      run_tald({dir_.path("good"), "-p", dir_.path("bad.chk"), dir_.path("bad.patch")}).status, 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const RunResult r = run_tald({dir_.path("bad"), "-f"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir_.path("bad")), good);
  }
  // As if the first run had been stopped after its first packet: the
  // packets are written again, the cut is done again.
  write_file(dir_.path("bad"), "ABCDEFGH" + bad.substr(8));
  EXPECT_EQ(run_tald({dir_.path("bad"), "-f"}).status, 0);
  EXPECT_EQ(read_file(dir_.path("bad")), good);
}

}  // namespace
}  // namespace tald::testing
