#include <sys/stat.h>

#include "platform/file_status.h"

namespace tald {

namespace {

FileStatus from_stat(const struct stat& st) {
  FileStatus status;
  status.regular = S_ISREG(st.st_mode);
  status.size = status.regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  status.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return status;
}

}  // namespace

bool status_of(std::FILE* stream, FileStatus& status) {
  struct stat st;
  if (::fstat(fileno(stream), &st) != 0) return false;
  status = from_stat(st);
  return true;
}

bool status_of(const char* path, FileStatus& status) {
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  status = from_stat(st);
  return true;
}

}  // namespace tald
