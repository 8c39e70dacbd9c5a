#include "platform/durable.h"
#include "platform/win32.h"

namespace tald {

int make_durable(std::FILE* stream) {
  const HANDLE handle = win32::handle_of(stream);
  if (GetFileType(handle) != FILE_TYPE_DISK) return 0;
  return FlushFileBuffers(handle) ? 0 : win32::errno_for(GetLastError());
}

// A rename with MOVEFILE_WRITE_THROUGH is on disk when it returns.
void make_directory_durable(const char*) {}

// Windows offers no flush of a directory: the file's own is all there is.
void make_name_durable(const char*) {}

}  // namespace tald
