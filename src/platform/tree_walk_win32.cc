#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/tree_walk.h"
#include "platform/win32.h"
// After windows.h, which it needs.
#include <winioctl.h>

namespace tald {

namespace {

// What a directory listing tells of one name.
struct Listed {
  std::string name;  // UTF-8
  DWORD attributes;
  DWORD reparse_tag;
  std::uint64_t size;
};

// The part of a symlink's reparse data that names its target.
struct SymlinkReparse {
  DWORD tag;
  WORD data_length;
  WORD reserved;
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
  ULONG flags;
  WCHAR path[1];
};

// Reached by their full names, so that no length limit applies.
std::wstring full_name(const char* path) {
  const std::wstring wide = win32::widen(path);
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  full.resize(GetFullPathNameW(wide.c_str(), n, full.data(), nullptr));
  if (full.starts_with(L"\\\\?\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool list(const std::wstring& dir, std::vector<Listed>& names) {
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &data,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    errno = win32::errno_for(GetLastError());
    return false;
  }
  names.clear();
  do {
    if (std::wcscmp(data.cFileName, L".") == 0 || std::wcscmp(data.cFileName, L"..") == 0) continue;
    names.push_back({win32::narrow(data.cFileName), data.dwFileAttributes, data.dwReserved0,
                     std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow});
  } while (FindNextFileW(find, &data));
  const DWORD last = GetLastError();
  FindClose(find);
  if (last != ERROR_NO_MORE_FILES) {
    errno = win32::errno_for(last);
    return false;
  }
  std::sort(names.begin(), names.end(),
            [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return true;
}

// The entry itself, never what a reparse point leads to.
HANDLE open_entry(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool identity_of(HANDLE handle, FileIdentity& identity, DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  identity = {info.dwVolumeSerialNumber,
              std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
  attributes = info.dwFileAttributes;
  return true;
}

bool read_symlink(const std::wstring& path, std::string& target) {
  const HANDLE handle = open_entry(path, 0);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = win32::errno_for(GetLastError());
    return false;
  }
  std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  const bool read = DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), &got, nullptr);
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (!read) {
    errno = win32::errno_for(error);
    return false;
  }
  SymlinkReparse head;
  if (got < offsetof(SymlinkReparse, path)) {
    errno = EIO;
    return false;
  }
  std::memcpy(&head, buffer.data(), offsetof(SymlinkReparse, path));
  // The name as it was given when the link was made, else the system's.
  const bool print = head.print_length > 0;
  const std::size_t offset = print ? head.print_offset : head.substitute_offset;
  const std::size_t length = print ? head.print_length : head.substitute_length;
  const std::size_t start = offsetof(SymlinkReparse, path) + offset;
  if (start + length > got) {
    errno = EIO;
    return false;
  }
  std::wstring name(length / sizeof(WCHAR), L'\0');
  std::memcpy(name.data(), buffer.data() + start, name.size() * sizeof(WCHAR));
  target = win32::narrow(name.c_str());
  std::replace(target.begin(), target.end(), '\\', '/');
  return true;
}

}  // namespace

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

bool has_permission_bits() { return false; }

// One directory on the way down: its full name and its names.
struct Level {
  std::wstring dir;
  std::vector<Listed> names;
  std::size_t next = 0;
  std::size_t path_length;  // of the directory's own path
};

struct TreeWalk::Impl {
  bool enter(std::wstring dir, std::size_t path_length) {
    std::vector<Listed> names;
    if (!list(dir, names)) return false;
    levels.push_back({std::move(dir), std::move(names), 0, path_length});
    return true;
  }

  std::vector<Level> levels;
  std::string path;
  std::wstring file;  // the full name of the file next() gave last
  FileIdentity file_identity;
};

TreeWalk::TreeWalk() : impl_(std::make_unique<Impl>()) {}
TreeWalk::~TreeWalk() = default;

bool TreeWalk::open(const char* top) {
  std::wstring dir = full_name(top);
  while (dir.size() > 7 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    errno = win32::errno_for(GetLastError());
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    errno = ENOTDIR;
    return false;
  }
  return impl_->enter(std::move(dir), 0);
}

bool TreeWalk::next(WalkEntry& entry) {
  Impl& w = *impl_;
  if (error_ != 0) return false;
  while (!w.levels.empty()) {
    Level& level = w.levels.back();
    if (level.next == level.names.size()) {
      w.levels.pop_back();
      continue;
    }
    const Listed listed = level.names[level.next++];
    w.path.resize(level.path_length);
    if (!w.path.empty()) w.path += '/';
    w.path += listed.name;
    const std::wstring full = level.dir + L"\\" + win32::widen(listed.name.c_str());
    entry.path = w.path;
    entry.size = 0;
    entry.target.clear();
    const bool reparse = (listed.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool directory = (listed.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.mode = directory ? 0777 : (listed.attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    if (reparse) {
      // Junctions and every other kind of reparse point are passed over.
      entry.kind = listed.reparse_tag == IO_REPARSE_TAG_SYMLINK ? WalkKind::kSymlink : WalkKind::kOther;
      if (entry.kind == WalkKind::kSymlink && !read_symlink(full, entry.target)) {
        if (errno == ENOENT) continue;
        return fail(w.path, errno);
      }
    } else if (directory) {
      entry.kind = WalkKind::kDirectory;
      // `level` goes stale here: enter() may move the levels.
      if (!w.enter(full, w.path.size())) return fail(w.path, errno);
    } else {
      entry.kind = WalkKind::kFile;
      entry.size = listed.size;
      // Only a file can be an output.
      const HANDLE handle = open_entry(full, 0);
      DWORD attributes = 0;
      if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) continue;
        return fail(w.path, win32::errno_for(error));
      }
      const bool known = identity_of(handle, w.file_identity, attributes);
      CloseHandle(handle);
      if (!known) return fail(w.path, win32::errno_for(GetLastError()));
      if (excluded(w.file_identity)) continue;
      w.file = full;
    }
    return true;
  }
  return false;
}

std::FILE* TreeWalk::open_file(int& error) {
  Impl& w = *impl_;
  const HANDLE handle = open_entry(w.file, GENERIC_READ);
  if (handle == INVALID_HANDLE_VALUE) {
    error = win32::errno_for(GetLastError());
    return nullptr;
  }
  FileIdentity identity;
  DWORD attributes = 0;
  if (!identity_of(handle, identity, attributes)) {
    error = win32::errno_for(GetLastError());
    CloseHandle(handle);
    return nullptr;
  }
  if (identity != w.file_identity ||
      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    error = kEntryChanged;
    CloseHandle(handle);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    error = errno;
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "rb");
  if (stream == nullptr) {
    error = errno;
    _close(fd);
  }
  return stream;
}

}  // namespace tald
