// Runs the tald binary as a user would, capturing both streams.
#ifndef TALD_TESTS_SUPPORT_RUN_H_
#define TALD_TESTS_SUPPORT_RUN_H_

#include <sys/resource.h>
#include <sys/types.h>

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

struct RunOptions {
  std::string cwd;                         // empty: the test's own
  rlim_t file_size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE, with SIGXFSZ ignored
  rlim_t address_space_limit = RLIM_INFINITY;
  std::optional<uid_t> user;  // run as this user (and its own group): needs root
};

RunResult run_tald(const std::vector<std::string>& args, const RunOptions& options = {});

// The same for tald-inspect.
RunResult run_inspect(const std::vector<std::string>& args, const RunOptions& options = {});

// The same, running any program by path.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options = {});

// Starts the binary without waiting, its standard error going to err_path
// (thrown away when empty) and its output thrown away; a signal that ends
// it dumps no core.
pid_t spawn_tald(const std::vector<std::string>& args, const std::string& err_path = "");

// Waits for pid; its exit status, or 128 + the signal that ended it.
int wait_for(pid_t pid);

}  // namespace tald::testing

#endif  // TALD_TESTS_SUPPORT_RUN_H_
