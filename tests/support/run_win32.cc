#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {

namespace {

std::wstring widen(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), n);
  wide.resize(wide.size() - 1);
  return wide;
}

// One argument as the C runtime splits a command line: quoted, with the
// backslashes before a quote doubled.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

// Build systems name files the POSIX way under wine, where drive Z: is /.
std::string windows_path(const std::string& path) {
  return !path.empty() && path[0] == '/' ? "Z:" + path : path;
}

HANDLE open_for_child(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(widen(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

RunResult run_tald(const std::vector<std::string>& args, const RunOptions& options) {
  return run_program(TALD_BINARY, args, options);
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const RunOptions& options) {
  if (options.file_size_limit != kNoLimit || options.address_space_limit != kNoLimit ||
      options.user) {
    throw std::runtime_error("limits and users are POSIX only");
  }
  TempDir streams;
  const std::string out_path = streams.path("out");
  const std::string err_path = streams.path("err");
  const std::wstring application = widen(windows_path(program));
  std::wstring line;
  append_quoted(line, application);
  for (const std::string& a : args) {
    line += L' ';
    append_quoted(line, widen(a));
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = open_for_child("NUL", GENERIC_READ, OPEN_EXISTING);
  startup.hStdOutput = open_for_child(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  startup.hStdError = open_for_child(err_path, GENERIC_WRITE, CREATE_ALWAYS);
  PROCESS_INFORMATION process = {};
  const std::wstring cwd = widen(options.cwd);
  // Under wine, about one start in a few thousand under load ends with
  // ERROR_INTERNAL_ERROR: the new process died while wine set it up, before
  // any of the program ran, so starting it again is safe.
  BOOL started = FALSE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) Sleep(100 * attempt);
    started = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                             nullptr, options.cwd.empty() ? nullptr : cwd.c_str(), &startup,
                             &process);
    error = started ? 0 : GetLastError();
    if (started || error != ERROR_INTERNAL_ERROR) break;
    std::fprintf(stderr, "CreateProcess failed for %s (error %lu), starting it again\n",
                 program.c_str(), static_cast<unsigned long>(error));
  }
  for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) CloseHandle(h);
  if (!started) {
    throw std::runtime_error("CreateProcess failed for " + program + ": error " +
                             std::to_string(error));
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  RunResult result;
  result.status = static_cast<int>(code);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

}  // namespace tald::testing
