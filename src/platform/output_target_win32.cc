#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>

#include "platform/interrupt_win32.h"
#include "platform/open_file.h"
#include "platform/output_target.h"
#include "platform/temp_name.h"
#include "platform/win32.h"

namespace tald {

namespace {

// A run writes one output at a time: the name the console handler deletes.
std::wstring g_pending_name;

enum class Kind { kMissing, kRegular, kOther };

// What stands at path, and whether it may be written (not read-only).
Kind kind_of(const std::wstring& path, bool& read_only) {
  read_only = false;
  const HANDLE handle =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Kind::kMissing;
  BY_HANDLE_FILE_INFORMATION info;
  Kind kind = Kind::kOther;
  if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    kind = Kind::kRegular;
    read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  }
  CloseHandle(handle);
  return kind;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\:");
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// NUL, in any folder and with any extension, swallows what is written and
// takes any seek, as /dev/null does; other character devices take none.
bool is_null_device(const std::string& path) {
  const std::string base = path.substr(path.find_last_of("/\\:") + 1);
  const std::string stem = base.substr(0, base.find('.'));
  return stem.size() == 3 && (stem[0] | 0x20) == 'n' && (stem[1] | 0x20) == 'u' &&
         (stem[2] | 0x20) == 'l';
}

void track(const std::string& name) {
  g_pending_name = win32::widen(name.c_str());
  set_pending_output(g_pending_name.c_str());
}

}  // namespace

bool OutputTarget::open(const char* path) {
  discard();
  bool read_only = false;
  const Kind kind = kind_of(win32::widen(path), read_only);
  if (kind == Kind::kOther) return open_directly(path, false);
  // Replacing a file asks nothing of the file itself: a read-only one is
  // refused, as writing into it would be.
  if (read_only) {
    errno = EACCES;
    return false;
  }
  if (create_beside(path)) return true;
  // A directory that takes no new files may still let the file be rewritten.
  if (kind == Kind::kRegular && errno == EACCES) return open_directly(path, true);
  return false;
}

bool OutputTarget::open_directly(const std::string& path, bool own_file) {
  stream_ = open_file(path.c_str(), "wb");
  if (stream_ == nullptr) return false;
  path_ = path;
  seekable_ = GetFileType(win32::handle_of(stream_)) == FILE_TYPE_DISK || is_null_device(path);
  own_file_ = own_file && seekable_;
  if (own_file_) track(path_);
  return true;
}

std::uint64_t temp_seed(std::uint64_t attempt) {
  return GetTickCount64() ^ std::uint64_t{GetCurrentProcessId()} << 20 ^ attempt;
}

bool OutputTarget::create_beside(const std::string& path) {
  const std::string directory = directory_of(path);
  const std::string name = path.substr(directory.size());
  if (name.empty()) {
    errno = EISDIR;
    return false;
  }
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string temp;
  for (std::uint64_t attempt = 0; handle == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
    temp = directory + temp_name(name, MAX_PATH - 5, temp_seed(attempt));
    // Deletable while open: the console handler, on another thread, may
    // have to remove it before the stream is closed.
    // Readable too: an output widened at its end is read back.
    handle = CreateFileW(win32::widen(temp.c_str()).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = GetLastError();
    if (handle == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS &&
        error != ERROR_ALREADY_EXISTS) {
      errno = win32::errno_for(error);
      return false;
    }
  }
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EEXIST;
    return false;
  }
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDWR | _O_BINARY);
  std::FILE* stream = fd >= 0 ? _fdopen(fd, "w+b") : nullptr;
  if (stream == nullptr) {
    const int err = errno;
    if (fd >= 0) {
      _close(fd);
    } else {
      CloseHandle(handle);
    }
    DeleteFileW(win32::widen(temp.c_str()).c_str());
    errno = err;
    return false;
  }
  stream_ = stream;
  path_ = path;
  temp_path_ = std::move(temp);
  seekable_ = true;
  own_file_ = true;
  track(temp_path_);
  return true;
}

int OutputTarget::commit() {
  if (stream_ == nullptr) return EBADF;
  int err = close_stream(own_file_);
  {
    // The output takes its name and the run is done at one point, which a
    // console event comes either before or after.
    HeldConsoleEvents held;
    if (err == 0 && !temp_path_.empty() &&
        !MoveFileExW(win32::widen(temp_path_.c_str()).c_str(), win32::widen(path_.c_str()).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      err = win32::errno_for(GetLastError());
    }
    if (err == 0) {
      clear_pending_output();
      set_run_done();
    }
  }
  if (err != 0) {
    drop_own_file();
    return err;
  }
  own_file_ = false;
  return 0;
}

void OutputTarget::discard() {
  if (stream_ == nullptr) return;
  std::fclose(stream_);
  stream_ = nullptr;
  drop_own_file();
}

bool OutputTarget::remove_own_file() {
  if (DeleteFileW(win32::widen(pending_name().c_str()).c_str())) return true;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

void OutputTarget::drop_own_file() {
  // Where the directory forbids removing it, a file written in place is
  // emptied: nothing cut off may be left to trust.
  if (own_file_ && !remove_own_file()) {
    const HANDLE file = CreateFileW(win32::widen(pending_name().c_str()).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  clear_pending_output();
  own_file_ = false;
}

}  // namespace tald
