#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/tree_write.h"

namespace tald {

namespace {

// O_NOFOLLOW names a symlink with ELOOP on Linux and EMLINK on FreeBSD.
bool is_link_error(int err) { return err == ELOOP || err == EMLINK; }

}  // namespace

TreeDir::~TreeDir() {
  if (fd_ >= 0) ::close(fd_);
}

TreeDir::TreeDir(TreeDir&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TreeDir& TreeDir::operator=(TreeDir&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TreeDir::operator bool() const { return fd_ >= 0; }

TreeDir TreeDir::open_top(const char* path) {
  TreeDir dir;
  dir.fd_ = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return dir;
}

TreeDir TreeDir::open_dir(const char* name) const {
  TreeDir dir;
  dir.fd_ = ::openat(fd_, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir.fd_ < 0 && is_link_error(errno)) errno = ENOTDIR;
  return dir;
}

bool TreeDir::kind_of(const char* name, NodeKind& kind) const {
  struct stat st;
  if (::fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return false;
    kind = NodeKind::kNone;
    return true;
  }
  kind = S_ISREG(st.st_mode)   ? NodeKind::kFile
         : S_ISDIR(st.st_mode) ? NodeKind::kDirectory
         : S_ISLNK(st.st_mode) ? NodeKind::kSymlink
                               : NodeKind::kOther;
  return true;
}

bool TreeDir::make_dir(const char* name, std::uint32_t mode) const {
  return ::mkdirat(fd_, name, static_cast<mode_t>(mode)) == 0;
}

bool TreeDir::set_mode(std::uint32_t mode) const {
  return ::fchmod(fd_, static_cast<mode_t>(mode)) == 0;
}

bool TreeDir::remove(const char* name) const { return ::unlinkat(fd_, name, 0) == 0; }

bool TreeDir::make_symlink(const char* name, const std::string& target) const {
  return ::symlinkat(target.c_str(), fd_, name) == 0;
}

bool TreeDir::read_symlink(const char* name, std::string& target) const {
  std::vector<char> buffer(256);
  while (true) {
    const ssize_t n = ::readlinkat(fd_, name, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::FILE* TreeDir::open_file(const char* name, std::uint32_t mode, bool& created) const {
  created = false;
  // O_NONBLOCK: a FIFO put in the file's place must not hold the run.
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int fd = ::openat(fd_, name, kFlags);
  if (fd < 0 && errno == ENOENT) {
    // O_EXCL: whatever appears under the name meanwhile, a symlink
    // included, is never opened through it.
    fd = ::openat(fd_, name, kFlags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    created = fd >= 0;
  }
  if (fd < 0) {
    if (is_link_error(errno)) errno = ELOOP;
    return nullptr;
  }
  struct stat st;
  int err = 0;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  } else if (created && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    err = errno;
  } else if (const int flags = ::fcntl(fd, F_GETFL);
             flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    err = errno;
  }
  std::FILE* stream = err == 0 ? ::fdopen(fd, "rb+") : nullptr;
  if (stream == nullptr) {
    if (err == 0) err = errno;
    ::close(fd);
    errno = err;
  }
  return stream;
}

void TreeDir::sync() const { ::fsync(fd_); }

// One syncfs in place of a flush per file: a tree of 20,000 small files
// would otherwise wait for the disk 20,000 times. Since Linux 5.8 it also
// reports a write-back failure of any of them.
#if defined(__linux__) && !defined(TALD_WITHOUT_LINUX_EXTRAS)
bool TreeDir::can_sync_file_system() { return true; }

int TreeDir::sync_file_system() const { return ::syncfs(fd_) == 0 ? 0 : errno; }
#else
bool TreeDir::can_sync_file_system() { return false; }

int TreeDir::sync_file_system() const { return ENOSYS; }
#endif

std::uint64_t TreeDir::device() const {
  struct stat st;
  return can_sync_file_system() && ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_dev)
                                                          : 0;
}

}  // namespace tald
