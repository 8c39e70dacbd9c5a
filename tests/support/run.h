// Runs the tald binary as a user would, capturing both streams.
#ifndef TALD_TESTS_SUPPORT_RUN_H_
#define TALD_TESTS_SUPPORT_RUN_H_

#ifndef _WIN32
#include <sys/types.h>
#endif

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tald::testing {

struct RunResult {
  int status;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// AddressSanitizer reserves far more address space than a limit allows,
// so a sanitized binary cannot run under RLIMIT_AS.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// Tests that need what only POSIX systems have (a shell, /dev/full, /proc,
// resource limits) say so on Windows and skip.
#ifdef _WIN32
#define TALD_POSIX_ONLY(why) GTEST_SKIP() << "POSIX only: " why
#else
#define TALD_POSIX_ONLY(why) static_cast<void>(0)
#endif

// A cross build's tests run under qemu-user, which runs the binary on the
// host's kernel but keeps some of what a test asks of it to itself (see
// tests/CMakeLists.txt); tests that depend on such things say so and skip.
#ifdef TALD_EMULATED
inline constexpr bool kUnderQemu = true;
#define TALD_NOT_UNDER_QEMU(why) GTEST_SKIP() << "skipped under qemu-user: " why
#else
inline constexpr bool kUnderQemu = false;
#define TALD_NOT_UNDER_QEMU(why) static_cast<void>(0)
#endif

#ifdef _WIN32
inline constexpr char kNullDevice[] = "NUL";
// Windows refuses to open a directory as a file; POSIX opens it, then
// refuses to read it.
inline constexpr int kReadDirectoryErrno = EACCES;
#else
inline constexpr char kNullDevice[] = "/dev/null";
inline constexpr int kReadDirectoryErrno = EISDIR;
#endif

// Linux's /proc and /dev/full: absent on other systems, and in a build that
// pretends to be on one.
#if defined(__linux__) && !defined(TALD_WITHOUT_LINUX_EXTRAS)
inline constexpr bool kLinuxExtras = true;
#else
inline constexpr bool kLinuxExtras = false;
#endif
#define TALD_LINUX_ONLY(why) \
  if (!kLinuxExtras) GTEST_SKIP() << "Linux only: " why

inline constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

// The limits and the user are POSIX only: tests that need them do not run
// on Windows.
struct RunOptions {
  std::string cwd;                           // empty: the test's own
  std::uint64_t file_size_limit = kNoLimit;  // RLIMIT_FSIZE, with SIGXFSZ ignored
  std::uint64_t address_space_limit = kNoLimit;
  std::optional<unsigned> user;  // run as this user (and its own group): needs root
};

RunResult run_tald(const std::vector<std::string>& args, const RunOptions& options = {});

// The same for tald-inspect.
RunResult run_inspect(const std::vector<std::string>& args, const RunOptions& options = {});

// The same, running any program by path.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

#ifndef _WIN32
// Starts the binary without waiting, its standard error going to err_path
// (thrown away when empty) and its output written past what out_path holds
// (thrown away when empty); a signal that ends it dumps no core.
pid_t spawn_tald(const std::vector<std::string>& args, const std::string& err_path = "",
                 const std::string& out_path = "");

// The same, starting any program by path.
pid_t spawn_program(const std::string& program, const std::vector<std::string>& args,
                    const std::string& err_path = "", const std::string& out_path = "");

// Waits for pid; its exit status, or 128 + the signal that ended it.
int wait_for(pid_t pid);
#endif

}  // namespace tald::testing

#endif  // TALD_TESTS_SUPPORT_RUN_H_
