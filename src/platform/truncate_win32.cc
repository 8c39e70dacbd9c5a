#include <io.h>
#include <windows.h>

#include <cerrno>

#include "platform/truncate.h"

namespace tald {

// The C runtime has no ftruncate: move the handle's position to the length and
// make that the end of the file.
int truncate_open_file(int fd, std::uint32_t length) {
  const intptr_t os_handle = _get_osfhandle(fd);
  if (os_handle == -1) {
    errno = EBADF;
    return -1;
  }
  const HANDLE handle = reinterpret_cast<HANDLE>(os_handle);
  // With a high part given, the low part is read as unsigned: up to 4 GiB - 1.
  LONG high = 0;
  SetLastError(NO_ERROR);
  const DWORD pos = SetFilePointer(handle, static_cast<LONG>(length), &high, FILE_BEGIN);
  const bool moved = pos != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR;
  if (!moved || !SetEndOfFile(handle)) {
    errno = GetLastError() == ERROR_INVALID_HANDLE ? EBADF : EIO;
    return -1;
  }
  return 0;
}

}  // namespace tald
