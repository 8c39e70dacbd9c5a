#include <io.h>
#include <windows.h>

#include <cerrno>

#include "platform/truncate.h"

namespace tald {

// The C runtime has no ftruncate: move the handle's position to the length and
// make that the end of the file.
int truncate_open_file(int fd, std::uint64_t length) {
  const intptr_t os_handle = _get_osfhandle(fd);
  if (os_handle == -1) {
    errno = EBADF;
    return -1;
  }
  const HANDLE handle = reinterpret_cast<HANDLE>(os_handle);
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFilePointerEx(handle, distance, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
    errno = GetLastError() == ERROR_INVALID_HANDLE ? EBADF : EIO;
    return -1;
  }
  return 0;
}

}  // namespace tald
