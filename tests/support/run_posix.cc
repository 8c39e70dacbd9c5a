#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>

#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {

namespace {

// argv for execv: program, then args; points into both.
std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

RunResult run_tald(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(TALD_BINARY, args, options);
}

RunResult run_inspect(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(TALD_INSPECT_BINARY, args, options);
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  // Files rather than pipes: nothing can block however much is written.
  TempDir streams;
  const std::string out_path = streams.path("out");
  const std::string err_path = streams.path("err");

  std::vector<char*> argv = make_argv(program, args);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    // As a shell starts it, whatever the test set for itself.
    std::signal(SIGPIPE, SIG_DFL);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.file_size_limit != kNoLimit) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{options.file_size_limit, options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (options.address_space_limit != kNoLimit) {
      const rlimit limit{options.address_space_limit, options.address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (options.user &&
        (setgroups(0, nullptr) != 0 || setgid(*options.user) != 0 || setuid(*options.user) != 0)) {
      _exit(126);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  RunResult result;
  result.status = wait_for(pid);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

pid_t spawn_tald(const std::vector<std::string>& args, const std::string& err_path,
                 const std::string& out_path) {
  return spawn_program(TALD_BINARY, args, err_path, out_path);
}

pid_t spawn_program(const std::string& program, const std::vector<std::string>& args,
                    const std::string& err_path, const std::string& out_path) {
  std::vector<char*> argv = make_argv(program, args);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    const int err =
        err_path.empty() ? null : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int out = out_path.empty() ? null : ::open(out_path.c_str(), O_WRONLY | O_CREAT, 0600);
    if (null < 0 || err < 0 || out < 0 || ::lseek(out, 0, SEEK_END) < 0 || dup2(null, 0) < 0 ||
        dup2(out, 1) < 0 || dup2(err, 2) < 0) {
      _exit(126);
    }
    // As a shell starts it, whatever the test set for itself.
    std::signal(SIGPIPE, SIG_DFL);
    const rlimit no_core{0, 0};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

}  // namespace tald::testing
