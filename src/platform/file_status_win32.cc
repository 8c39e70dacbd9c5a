#include <cerrno>

#include "platform/file_status.h"
#include "platform/win32.h"

namespace tald {

namespace {

bool from_handle(HANDLE handle, FileStatus& status) {
  status = {};
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    // A console, pipe or device: no length, and an identity of its own kind.
    status.identity = {0, reinterpret_cast<std::uintptr_t>(handle)};
    return handle != INVALID_HANDLE_VALUE;
  }
  if (!GetFileInformationByHandle(handle, &info)) {
    errno = win32::errno_for(GetLastError());
    return false;
  }
  status.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.regular = !status.directory;
  if (status.regular) {
    status.size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  }
  // The volume and the file's index on it: the same for every hard link.
  status.identity = {info.dwVolumeSerialNumber,
                     std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
  status.modified = static_cast<std::int64_t>(std::uint64_t{info.ftLastWriteTime.dwHighDateTime}
                                                  << 32 |
                                              info.ftLastWriteTime.dwLowDateTime);
  return true;
}

}  // namespace

bool status_of(std::FILE* stream, FileStatus& status) {
  return from_handle(win32::handle_of(stream), status);
}

bool status_of(const char* path, FileStatus& status) {
  // No access asked for, only attributes: opens whatever may be looked at.
  const HANDLE handle = CreateFileW(win32::widen(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = win32::errno_for(GetLastError());
    return false;
  }
  const bool ok = from_handle(handle, status);
  CloseHandle(handle);
  return ok;
}

}  // namespace tald
