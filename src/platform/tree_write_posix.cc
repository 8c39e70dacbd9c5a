#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/holes.h"
#include "platform/interrupt_posix.h"
#include "platform/temp_name.h"
#include "platform/tree_write.h"

namespace tald {

namespace {

// O_NOFOLLOW names a symlink with ELOOP on Linux and EMLINK on FreeBSD.
bool is_link_error(int err) { return err == ELOOP || err == EMLINK; }

constexpr int kFileFlags = O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

// Closes fd, keeping errno; null, for the caller to return.
std::FILE* close_failed(int fd) {
  const int err = errno;
  ::close(fd);
  errno = err;
  return nullptr;
}

// The status of the file open on fd; false (errno set) unless it is a
// regular file.
bool regular_file(int fd, struct stat& st) {
  if (::fstat(fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) return true;
  errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  return false;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Copies the first `size` bytes of from into to, leaving holes as holes:
// only the stretches the system reports as data are read (a disk image of
// 64 GiB holding a few blocks costs those blocks), and runs of zeros in
// them are not written either. A file that ends sooner is copied to its end.
bool copy_bytes(int from, int to, std::uint64_t size) {
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kChunk]);
  if (!buffer) {
    errno = ENOMEM;
    return false;
  }
  std::uint64_t at = 0;
  while (at < size) {
    const DataExtent data = next_data(from, at, size);
    at = data.start;
    while (at < data.end) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, data.end - at));
      const ssize_t n = ::pread(from, buffer.get(), want, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) {
        size = at;
        break;
      }
      const auto count = static_cast<std::size_t>(n);
      if (std::any_of(buffer.get(), buffer.get() + count, [](char c) { return c != 0; })) {
        for (std::size_t done = 0; done < count;) {
          const ssize_t w = ::pwrite(to, buffer.get() + done, count - done,
                                     static_cast<off_t>(at + done));
          if (w < 0 && errno == EINTR) continue;
          if (w < 0) return false;
          done += static_cast<std::size_t>(w);
        }
      }
      at += count;
    }
  }
  return ::ftruncate(to, static_cast<off_t>(size)) == 0;
}

// The longest name the directory open on dir takes.
std::size_t name_limit(int dir) {
  const long name_max = ::fpathconf(dir, _PC_NAME_MAX);
  return name_max > 0 ? static_cast<std::size_t>(name_max) : 255;
}

// Puts a copy of the file open on fd, whose status is st, in the place of
// name in dir, so that name no longer shares it with other names. The
// copy's descriptor, or -1 (errno set) with nothing left behind.
int own_copy(int dir, const char* name, int fd, const struct stat& st) {
  const std::size_t limit = name_limit(dir);
  std::string temp;
  int copy = -1;
  {
    // Recorded for removal before a signal can end the run with it there.
    DeferredSignals deferred;
    for (std::uint64_t attempt = 0; copy < 0 && attempt < 100; ++attempt) {
      temp = temp_name(name, limit, temp_seed(attempt));
      copy = ::openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | kFileFlags, S_IRUSR | S_IWUSR);
      if (copy < 0 && errno != EEXIST) return -1;
    }
    if (copy < 0) return -1;
    struct stat made;
    if (::fstat(copy, &made) == 0) {
      set_pending_output_at(
          dir, temp.c_str(),
          {static_cast<std::uint64_t>(made.st_dev), static_cast<std::uint64_t>(made.st_ino)});
    }
  }
  // Taken back once the copy has the name, or is gone.
  struct Clear {
    ~Clear() { clear_pending_output(); }
  } clear;
  // Root keeps the file its owner's; anyone else can only keep it their own.
  const int owned = ::fchown(copy, st.st_uid, st.st_gid);
  (void)owned;
  // On disk before it takes the name: a power cut must not leave the name
  // leading to less than it had.
  if (!copy_bytes(fd, copy, static_cast<std::uint64_t>(st.st_size)) || ::fsync(copy) != 0 ||
      ::renameat(dir, temp.c_str(), dir, name) != 0) {
    const int err = errno;
    ::close(copy);
    ::unlinkat(dir, temp.c_str(), 0);
    errno = err;
    return -1;
  }
  return copy;
}

// The names in the directory open on dir that may be copies a killed run
// left; empty when it cannot be read, which leaves any there to the user.
std::vector<std::string> temp_named_entries(int dir) {
  std::vector<std::string> names;
  const int copy = ::dup(dir);
  if (copy < 0) return names;
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    ::close(copy);
    return names;
  }
  while (const struct dirent* d = ::readdir(stream)) {
    if (ends_as_temp_name(d->d_name)) names.emplace_back(d->d_name);
  }
  ::closedir(stream);
  return names;
}

// A read-only file of the user's own, open for reading on fd (st its
// status), reopened for writing with its owner's write bit added: the
// repair ends by giving it the good copy's bits. fd is closed; the new
// descriptor, or -1 (errno set).
int make_writable(int dir, const char* name, int fd, const struct stat& st) {
  if (::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) != 0) {
    ::close(fd);
    errno = EACCES;  // not the user's: the open's own reason
    return -1;
  }
  // fd stays open until the new one is checked, so that the file cannot be
  // replaced by another with its number.
  const int rw = ::openat(dir, name, O_RDWR | O_NONBLOCK | kFileFlags);
  struct stat now;
  int err = 0;
  if (rw < 0) {
    err = is_link_error(errno) ? ELOOP : errno;
  } else if (::fstat(rw, &now) != 0) {
    err = errno;
  } else if (!same_file(now, st)) {
    err = EAGAIN;  // replaced meanwhile: a rerun finds what is there now
  }
  ::close(fd);
  if (err != 0) {
    if (rw >= 0) ::close(rw);
    errno = err;
    return -1;
  }
  return rw;
}

}  // namespace

TreeDir::~TreeDir() {
  if (fd_ >= 0) ::close(fd_);
}

TreeDir::TreeDir(TreeDir&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      device_(other.device_),
      inode_(other.inode_),
      leftovers_(std::move(other.leftovers_)) {}

TreeDir& TreeDir::operator=(TreeDir&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
    leftovers_ = std::move(other.leftovers_);
  }
  return *this;
}

void TreeDir::adopt(int fd) {
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    fd = -1;
  }
  fd_ = fd;
  if (fd_ >= 0) {
    device_ = static_cast<std::uint64_t>(st.st_dev);
    inode_ = static_cast<std::uint64_t>(st.st_ino);
  }
}

TreeDir::operator bool() const { return fd_ >= 0; }

TreeDir TreeDir::open_top(const char* path) {
  TreeDir dir;
  dir.adopt(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir;
}

TreeDir TreeDir::open_dir(const char* name) const {
  TreeDir dir;
  dir.adopt(::openat(fd_, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir && is_link_error(errno)) errno = ENOTDIR;
  return dir;
}

bool TreeDir::still_holds(const char* name, const TreeDir& dir) const {
  struct stat st;
  return ::fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         static_cast<std::uint64_t>(st.st_dev) == dir.device_ &&
         static_cast<std::uint64_t>(st.st_ino) == dir.inode_;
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

std::FILE* TreeDir::open_file(const char* name, bool& created) const {
  created = false;
  remove_leftovers(name);
  // O_NONBLOCK: a FIFO put in the file's place must not hold the run.
  int fd = ::openat(fd_, name, O_RDWR | O_NONBLOCK | kFileFlags);
  bool writable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = ::openat(fd_, name, O_RDONLY | O_NONBLOCK | kFileFlags);
  if (fd < 0 && errno == ENOENT) {
    // O_EXCL: whatever appears under the name meanwhile, a symlink
    // included, is never opened through it.
    fd = ::openat(fd_, name, O_RDWR | O_CREAT | O_EXCL | kFileFlags, S_IRUSR | S_IWUSR);
    created = writable = fd >= 0;
  }
  if (fd < 0) {
    if (is_link_error(errno)) errno = ELOOP;
    return nullptr;
  }
  struct stat st;
  if (!regular_file(fd, st)) return close_failed(fd);
  if (!created && st.st_nlink > 1) {
    // Only this name is repaired; the others, maybe outside the tree, keep
    // what they have.
    const int own = own_copy(fd_, name, fd, st);
    if (own < 0) return close_failed(fd);
    ::close(fd);
    fd = own;
    created = writable = true;
  }
  if (!writable) {
    fd = make_writable(fd_, name, fd, st);
    if (fd < 0) return nullptr;
  }
  std::FILE* stream = nullptr;
  if (const int flags = ::fcntl(fd, F_GETFL);
      flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
    stream = ::fdopen(fd, "rb+");
  }
  if (stream == nullptr) close_failed(fd);
  return stream;
}

// A regular file under a name own_copy() gives name's copies is one whose
// run was killed before it could rename or remove it.
void TreeDir::remove_leftovers(const char* name) const {
  if (!leftovers_) leftovers_ = temp_named_entries(fd_);
  if (leftovers_->empty()) return;
  const std::size_t limit = name_limit(fd_);
  std::erase_if(*leftovers_, [&](const std::string& leftover) {
    if (!is_temp_name_of(leftover, name, limit)) return false;
    struct stat st;
    if (::fstatat(fd_, leftover.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      ::unlinkat(fd_, leftover.c_str(), 0);
    }
    return true;
  });
}

void TreeDir::sync() const { ::fsync(fd_); }

// One syncfs in place of a flush per file: a tree of 20,000 small files
// would otherwise wait for the disk 20,000 times. Since Linux 5.8 it also
// reports a write-back failure of any of them.
#if defined(__linux__) && !defined(TALD_WITHOUT_LINUX_EXTRAS)
int TreeDir::sync_file_system() const { return ::syncfs(fd_) == 0 ? 0 : errno; }

std::uint64_t TreeDir::device() const {
  struct stat st;
  return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_dev) : 0;
}
#else
int TreeDir::sync_file_system() const { return ENOSYS; }

std::uint64_t TreeDir::device() const { return 0; }
#endif

}  // namespace tald
