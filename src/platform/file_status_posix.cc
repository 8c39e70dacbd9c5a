#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__) && !defined(TALD_WITHOUT_LINUX_EXTRAS)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include "platform/file_status.h"

namespace tald {

namespace {

FileStatus from_stat(const struct stat& st) {
  FileStatus status;
  status.regular = S_ISREG(st.st_mode);
  status.block_device = S_ISBLK(st.st_mode);
  status.directory = S_ISDIR(st.st_mode);
  status.size = status.regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  status.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  status.modified = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  status.changed = std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  return status;
}

// A block device's stat gives no length: the system says it, or a seek to
// its end finds it (and then back, so that reading starts where it was).
bool device_size(int fd, std::uint64_t& size) {
#if defined(__linux__) && !defined(TALD_WITHOUT_LINUX_EXTRAS)
  if (::ioctl(fd, BLKGETSIZE64, &size) == 0) return true;
#endif
  const off_t here = ::lseek(fd, 0, SEEK_CUR);
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (here < 0 || end < 0 || ::lseek(fd, here, SEEK_SET) < 0) return false;
  size = static_cast<std::uint64_t>(end);
  return true;
}

}  // namespace

bool status_of(std::FILE* stream, FileStatus& status) {
  struct stat st;
  if (::fstat(fileno(stream), &st) != 0) return false;
  status = from_stat(st);
  return !status.block_device || device_size(fileno(stream), status.size);
}

bool status_of(const char* path, FileStatus& status) {
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  status = from_stat(st);
  return true;
}

}  // namespace tald
