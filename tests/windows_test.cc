// What only Windows can show: names outside any ANSI code page, files past
// the 2 GiB that a 32-bit long reaches, and Ctrl-Break, which the console
// delivers on a thread of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "common/file.h"
#include "support/bytes.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {
namespace {

std::wstring widen(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), n);
  wide.resize(wide.size() - 1);
  return wide;
}

// Whole-file bytes by a UTF-16 name, as another Windows program would see
// the file.
std::string read_wide(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_wide(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(Windows, NamesOutsideTheCodePageRoundTrip) {
  TempDir dir;
  const std::string name = "d\xC3\xA4t\xC3\xA4_\xE6\x97\xA5\xE6\x9C\xAC";  // dätä_日本
  std::mt19937 rng(3);
  const std::string good = random_bytes(rng, 200000);
  std::string bad = good;
  bad[150000] ^= 1;
  write_wide(widen(dir.path(name + ".good")), good);
  write_wide(widen(dir.path(name + ".bin")), bad);
  RunResult r = run_tald({dir.path(name + ".bin"), "-c"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_tald({dir.path(name + ".good"), "-p", dir.path(name + ".bin.chk"),
                dir.path(name + ".bin.patch")});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_tald({dir.path(name + ".bin"), "-f"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_wide(widen(dir.path(name + ".bin"))) == good);
  // A message names the file as it was given.
  r = run_tald({dir.path(name + ".none"), "-c"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Can't read from file " + dir.path(name + ".none") + ": " +
                       std::strerror(ENOENT) + "\n");
}

// Sizes and positions past 2 GiB, where a 32-bit long gives out, and past
// 4 GiB, where the wide forms begin. Only the blocks written are compared;
// the rest of both copies reads as zeros.
// A folder repaired by tald-tree: nested folders, a name outside the code
// page, a deleted file restored and an extra one left; the tree checksum
// file stores paths with '/', and no permission bits.
TEST(Windows, TreeRoundTrip) {
  namespace fs = std::filesystem;
  TempDir dir;
  const std::string name = "d\xC3\xA4t\xC3\xA4_\xE6\x97\xA5";  // dätä_日
  const std::wstring good = widen(dir.path("good"));
  const std::wstring bad = widen(dir.path("bad"));
  fs::create_directories(fs::path(good) / L"sub" / widen(name));
  fs::create_directories(fs::path(good) / L"empty");
  std::mt19937 rng(5);
  const std::string a = random_bytes(rng, 100000);
  const std::string b = random_bytes(rng, 5000);
  const std::wstring a_path = L"\\sub\\" + widen(name) + L"\\a.bin";
  write_wide(good + a_path, a);
  write_wide(good + L"\\b.bin", b);
  fs::copy(good, bad, fs::copy_options::recursive);
  std::string damaged = a;
  damaged[70000] ^= 1;
  write_wide(bad + a_path, damaged);
  fs::remove(bad + L"\\b.bin");
  write_wide(bad + L"\\extra.txt", "x");

  RunResult r = run_program(TALD_TREE_BINARY, {dir.path("bad"), "-c"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Windows has no permission bits to record: the form without them.
  EXPECT_EQ(read_wide(widen(dir.path("bad.chk"))).substr(0, 6), "TALTRC");
  EXPECT_NE(read_wide(widen(dir.path("bad.chk"))).find("sub/" + name + "/a.bin"), std::string::npos);
  r = run_program(TALD_TREE_BINARY,
                  {dir.path("good"), "-p", dir.path("bad.chk"), dir.path("bad.patch")});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_program(TALD_TREE_BINARY, {dir.path("bad"), "-f"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Not in the good copy: "), std::string::npos) << r.err;
  EXPECT_EQ(read_wide(bad + a_path), a);
  EXPECT_EQ(read_wide(bad + L"\\b.bin"), b);
  EXPECT_TRUE(fs::is_directory(fs::path(bad) / L"empty"));
  EXPECT_EQ(read_wide(bad + L"\\extra.txt"), "x");
}

TEST(Windows, FileJustOver4GiBIsRepaired) {
  TempDir dir;
  constexpr std::uint64_t kSize = (std::uint64_t{4} << 30) + 70000;
  const std::string good = dir.path("good");
  const std::string bad = dir.path("bad");
  const std::uint64_t marks[] = {0, (std::uint64_t{1} << 31) - 40, std::uint64_t{1} << 31,
                                 (std::uint64_t{1} << 32) - 8, kSize - 1000};
  auto write_at = [](const std::string& path, std::uint64_t offset, const std::string& bytes) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  for (const std::string& path : {good, bad}) {
    write_file(path, "");
    std::filesystem::resize_file(path, kSize);
  }
  for (const std::uint64_t at : marks) write_at(good, at, "good bytes at " + std::to_string(at));
  write_at(bad, marks[2], "bad bytes");
  write_at(bad, marks[3], "bad bytes across 4 GiB");
  std::filesystem::resize_file(bad, kSize - 20000);

  ASSERT_EQ(run_tald({bad, "-c"}).status, 0);
  EXPECT_EQ(read_file(bad + ".chk").substr(0, 6), "TALC64");
  const RunResult p = run_tald({good, "-p", bad + ".chk", bad + ".patch"});
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(read_file(bad + ".patch").substr(0, 6), "TALP64");
  const RunResult f = run_tald({bad, "-f"});
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(std::filesystem::file_size(bad), kSize);
  for (const std::uint64_t at : marks) {
    const std::string expected = "good bytes at " + std::to_string(at);
    std::ifstream in(bad, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(at));
    std::string got(expected.size(), '\0');
    in.read(got.data(), static_cast<std::streamsize>(got.size()));
    EXPECT_EQ(got, expected) << "at " << at;
  }
}

// What the console handler relies on, where no console can send Ctrl-Break
// (under wine): the output being written can be deleted while it is open,
// and is gone once closed.
TEST(Windows, OutputBeingWrittenCanBeDeleted) {
  TempDir dir;
  const std::string name = dir.path("out.chk");
  write_file(name, "earlier");
  {
    OutputFile out;
    ASSERT_TRUE(out.open(name.c_str()));
    ASSERT_TRUE(out.write("partial", 7));
    const std::vector<std::string> temps = temp_files(dir.root());
    ASSERT_EQ(temps.size(), 1u);
    EXPECT_TRUE(DeleteFileW(widen(dir.path(temps[0])).c_str()));
  }
  EXPECT_EQ(read_file(name), "earlier");
  EXPECT_EQ(temp_files(dir.root()), std::vector<std::string>{});
}

// Ctrl-Break while tald waits for more input through a named pipe: the
// console handler runs on a thread of its own and deletes the output,
// which is still open.
TEST(Windows, CtrlBreakLeavesNoOutput) {
  TempDir dir;
  const std::wstring pipe_name =
      L"\\\\.\\pipe\\tald-test-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND,
                                       PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const std::string out = dir.path("out.chk");
  write_file(out, "earlier");

  std::wstring line = L"\"" + widen(TALD_BINARY[0] == '/' ? std::string("Z:") + TALD_BINARY
                                                         : std::string(TALD_BINARY)) +
                      L"\" \"" + pipe_name + L"\" -c \"" + widen(out) + L"\"";
  // Console events reach only processes on the sender's console.
  AllocConsole();
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                             CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process));
  ConnectNamedPipe(pipe, nullptr);
  const std::string some(100000, 'x');
  DWORD written = 0;
  WriteFile(pipe, some.data(), static_cast<DWORD>(some.size()), &written, nullptr);
  for (int i = 0; i < 400 && temp_files(dir.root()).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(temp_files(dir.root()).size(), 1u) << "tald never started its output";
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId)) {
    TerminateProcess(process.hProcess, 1);
    CloseHandle(pipe);
    GTEST_SKIP() << "this console cannot send Ctrl-Break to the child";
  }
  WaitForSingleObject(process.hProcess, 10000);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(pipe);
  EXPECT_EQ(code, STATUS_CONTROL_C_EXIT);
  EXPECT_EQ(read_file(out), "earlier");
  EXPECT_EQ(temp_files(dir.root()), std::vector<std::string>{});
}

// A good copy published and fetched from by a name outside the code page,
// as a path and as a file:// URL with its drive letter and %-escapes.
TEST(Windows, PublishAndFetchByPathAndFileUrl) {
  TempDir dir;
  const std::string name = "g\xC3\xBCt_\xE6\x97\xA5";  // güt_日
  std::mt19937 rng(4);
  const std::string good = random_bytes(rng, 300000);
  write_wide(widen(dir.path(name)), good);
  RunResult r = run_program(TALD_PUBLISH_BINARY, {dir.path(name)});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string url = "file:///";
  for (const char c : dir.path(name)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      url += '/';
    } else if (byte >= 0x80 || c == ' ' || c == '%') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      url += escaped;
    } else {
      url += c;
    }
  }
  for (const std::string& source : {dir.path(name), url}) {
    SCOPED_TRACE(source);
    std::string bad = good;
    bad[1000] ^= 1;
    bad[250000] ^= 1;
    write_wide(widen(dir.path("bad")), bad);
    r = run_program(TALD_FETCH_BINARY, {dir.path("bad"), source});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("repaired: 2 blocks fetched"), std::string::npos) << r.out;
    EXPECT_TRUE(read_wide(widen(dir.path("bad"))) == good);
  }
}

}  // namespace
}  // namespace tald::testing
