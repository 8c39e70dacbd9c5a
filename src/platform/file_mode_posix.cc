#include <sys/stat.h>

#include "platform/file_mode.h"

namespace tald {

bool set_file_mode(std::FILE* stream, std::uint32_t mode) {
  const int fd = fileno(stream);
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  // Bits that are right already are left alone: a file of another user's
  // that the user may write is written without having to be theirs.
  if ((st.st_mode & 07777) == mode) return true;
  return ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

}  // namespace tald
