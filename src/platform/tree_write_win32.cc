#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cwchar>
#include <utility>

#include "platform/tree_write.h"
#include "platform/win32.h"

namespace tald {

namespace {

// With the "\\?\" prefix the system takes names as they are: no device
// names, no dropped trailing dots, no '/' as a separator. A '\' would still
// separate and a ':' open a stream of the file, so names holding either are
// refused.
bool name_to_path(const std::wstring& dir, const char* name, std::wstring& path) {
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c == '\\' || *c == ':') {
      errno = EINVAL;
      return false;
    }
  }
  path = dir + L"\\" + win32::widen(name);
  return true;
}

std::wstring verbatim(const std::wstring& full) {
  if (full.rfind(L"\\\\?\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool fail_with_last_error() {
  errno = win32::errno_for(GetLastError());
  return false;
}

// A handle that keeps the directory where it is (no FILE_SHARE_DELETE), or
// INVALID_HANDLE_VALUE. Without follow, a reparse point is refused.
HANDLE open_directory(const std::wstring& path, bool follow) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const HANDLE handle =
      CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    fail_with_last_error();
    return handle;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) {
    fail_with_last_error();
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
             (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    errno = ENOTDIR;
  } else {
    return handle;
  }
  CloseHandle(handle);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

TreeDir::~TreeDir() {
  if (handle_ != nullptr) CloseHandle(handle_);
}

TreeDir::TreeDir(TreeDir&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

TreeDir& TreeDir::operator=(TreeDir&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

TreeDir::operator bool() const { return handle_ != nullptr; }

TreeDir TreeDir::open_top(const char* path) {
  TreeDir dir;
  const std::wstring wide = win32::widen(path);
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) {
    fail_with_last_error();
    return dir;
  }
  std::wstring full(n, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) {
    fail_with_last_error();
    return dir;
  }
  full.resize(got);
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  std::wstring top = verbatim(full);
  const HANDLE handle = open_directory(top, true);
  // A drive's root keeps its '\\' to be opened; names are joined with one.
  if (top.back() == L'\\') top.pop_back();
  if (handle != INVALID_HANDLE_VALUE) {
    dir.handle_ = handle;
    dir.path_ = std::move(top);
  }
  return dir;
}

TreeDir TreeDir::open_dir(const char* name) const {
  TreeDir dir;
  std::wstring path;
  if (!name_to_path(path_, name, path)) return dir;
  const HANDLE handle = open_directory(path, false);
  if (handle != INVALID_HANDLE_VALUE) {
    dir.handle_ = handle;
    dir.path_ = std::move(path);
  }
  return dir;
}

bool TreeDir::kind_of(const char* name, NodeKind& kind) const {
  std::wstring path;
  if (!name_to_path(path_, name, path)) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      return fail_with_last_error();
    }
    kind = NodeKind::kNone;
    return true;
  }
  // A junction or a directory's symlink is a link too: removing it leaves
  // what it leads to alone.
  kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? NodeKind::kSymlink
         : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? NodeKind::kDirectory
                                                          : NodeKind::kFile;
  return true;
}

// The handle, opened without FILE_SHARE_DELETE, keeps the directory where
// it is.
bool TreeDir::still_holds(const char*, const TreeDir&) const { return true; }

bool TreeDir::make_dir(const char* name, std::uint32_t) const {
  std::wstring path;
  if (!name_to_path(path_, name, path)) return false;
  return CreateDirectoryW(path.c_str(), nullptr) || fail_with_last_error();
}

bool TreeDir::set_mode(std::uint32_t) const { return true; }

bool TreeDir::remove(const char* name) const {
  std::wstring path;
  if (!name_to_path(path_, name, path)) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail_with_last_error();
  // RemoveDirectoryW on a directory's link removes the link alone.
  const bool directory_link = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                              (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !directory_link) {
    errno = EISDIR;
    return false;
  }
  const BOOL removed = directory_link ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  return removed || fail_with_last_error();
}

bool TreeDir::make_symlink(const char* name, const std::string& target) const {
  std::wstring path;
  if (!name_to_path(path_, name, path)) return false;
  std::wstring wide = win32::widen(target.c_str());
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return CreateSymbolicLinkW(path.c_str(), wide.c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
         fail_with_last_error();
}

// Reading a target needs the reparse data's layout, which the system's
// user headers do not give; a link found in place is replaced instead.
bool TreeDir::read_symlink(const char*, std::string&) const {
  errno = ENOSYS;
  return false;
}

std::FILE* TreeDir::open_file(const char* name, bool& created) const {
  created = false;
  std::wstring path;
  if (!name_to_path(path_, name, path)) return nullptr;
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE handle = CreateFileW(path.c_str(), kAccess, kShare, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
    // CREATE_NEW fails on whatever appears meanwhile, a link included.
    handle = CreateFileW(path.c_str(), kAccess, kShare, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    created = handle != INVALID_HANDLE_VALUE;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    fail_with_last_error();
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  int err = 0;
  if (!GetFileInformationByHandle(handle, &info)) {
    err = win32::errno_for(GetLastError());
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    err = ELOOP;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    err = EISDIR;
  } else if (GetFileType(handle) != FILE_TYPE_DISK) {
    err = EINVAL;
  } else if (info.nNumberOfLinks > 1) {
    // Writing would change the file under its other names too, maybe
    // outside the tree; giving this name a copy of its own is POSIX's only.
    err = EMLINK;
  }
  if (err != 0) {
    CloseHandle(handle);
    errno = err;
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "r+b");
  if (stream == nullptr) {
    err = errno;
    _close(fd);
    errno = err;
  }
  return stream;
}

// The entries are on disk once the handles that made them are closed, as
// far as Windows lets a program ask for it.
void TreeDir::sync() const {}

// Each file is flushed by itself.
int TreeDir::sync_file_system() const { return ENOSYS; }

std::uint64_t TreeDir::device() const { return 0; }

}  // namespace tald
