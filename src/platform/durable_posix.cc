#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/durable.h"

namespace tald {

namespace {

int sync_data(int fd) {
#if defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0 && \
    !defined(TALD_WITHOUT_LINUX_EXTRAS)
  // The length is data too: fdatasync includes it, and skips only times.
  return ::fdatasync(fd);
#else
  return ::fsync(fd);
#endif
}

}  // namespace

int make_durable(std::FILE* stream) {
  const int fd = fileno(stream);
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return 0;
  return sync_data(fd) == 0 ? 0 : errno;
}

void make_name_durable(const char* path) {
  const std::string name = path;
  const std::size_t slash = name.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0                ? "/"
                                                            : name.substr(0, slash);
  make_directory_durable(directory.c_str());
}

void make_directory_durable(const char* directory) {
  const int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace tald
