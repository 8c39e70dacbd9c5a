#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/tree_walk.h"

namespace tald {

namespace {

FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The names in the directory open on fd, in byte order; fd stays open.
bool sorted_names(int fd, std::vector<std::string>& names) {
  const int copy = ::dup(fd);
  if (copy < 0) return false;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return false;
  }
  names.clear();
  errno = 0;
  while (const struct dirent* d = ::readdir(dir)) {
    const std::string_view name = d->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) {
    errno = err;
    return false;
  }
  std::sort(names.begin(), names.end());
  return true;
}

bool read_link_at(int dir_fd, const char* name, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlinkat(dir_fd, name, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

bool is_path_separator(char c) { return c == '/'; }

bool has_permission_bits() { return true; }

// One directory on the way down: its descriptor, through which its entries
// are reached, and its names.
struct Level {
  int fd;
  std::vector<std::string> names;
  std::size_t next = 0;
  std::size_t path_length;  // of the directory's own path
};

struct TreeWalk::Impl {
  ~Impl() {
    for (const Level& level : levels) ::close(level.fd);
  }

  // Descends into the directory open on fd, whose path is `path`.
  bool enter(int fd, std::size_t path_length) {
    std::vector<std::string> names;
    if (!sorted_names(fd, names)) {
      const int err = errno;
      ::close(fd);
      errno = err;
      return false;
    }
    levels.push_back({fd, std::move(names), 0, path_length});
    return true;
  }

  std::vector<Level> levels;
  std::string path;
  FileIdentity file;  // the file next() gave last
};

TreeWalk::TreeWalk() : impl_(std::make_unique<Impl>()) {}
TreeWalk::~TreeWalk() = default;

bool TreeWalk::open(const char* top) {
  const int fd = ::open(top, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  return impl_->enter(fd, 0);
}

bool TreeWalk::next(WalkEntry& entry) {
  Impl& w = *impl_;
  if (error_ != 0) return false;
  while (!w.levels.empty()) {
    Level& level = w.levels.back();
    if (level.next == level.names.size()) {
      ::close(level.fd);
      w.levels.pop_back();
      continue;
    }
    const std::string& name = level.names[level.next++];
    w.path.resize(level.path_length);
    if (!w.path.empty()) w.path += '/';
    w.path += name;
    struct stat st;
    if (::fstatat(level.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since the directory was read
      return fail(w.path, errno);
    }
    const FileIdentity identity = identity_of(st);
    if (excluded(identity)) continue;
    entry.path = w.path;
    entry.mode = static_cast<std::uint32_t>(st.st_mode & 0777);
    entry.size = 0;
    entry.target.clear();
    if (S_ISREG(st.st_mode)) {
      entry.kind = WalkKind::kFile;
      entry.size = static_cast<std::uint64_t>(st.st_size);
      w.file = identity;
    } else if (S_ISLNK(st.st_mode)) {
      entry.kind = WalkKind::kSymlink;
      if (!read_link_at(level.fd, name.c_str(), entry.target)) return fail(w.path, errno);
    } else if (S_ISDIR(st.st_mode)) {
      entry.kind = WalkKind::kDirectory;
      const int fd = ::openat(level.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat opened;
      if (fd >= 0 && (::fstat(fd, &opened) != 0 || identity_of(opened) != identity)) {
        ::close(fd);
        return fail(w.path, kEntryChanged);
      }
      // `level` goes stale here: enter() may move the levels.
      if (fd < 0 || !w.enter(fd, w.path.size())) return fail(w.path, errno);
    } else {
      entry.kind = WalkKind::kOther;
    }
    return true;
  }
  return false;
}

std::FILE* TreeWalk::open_file(int& error) {
  Impl& w = *impl_;
  const Level& level = w.levels.back();
  const std::string& name = level.names[level.next - 1];
  // Non-blocking, so that a FIFO put in the file's place is not waited for.
  const int fd =
      ::openat(level.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno == ELOOP ? kEntryChanged : errno;
    return nullptr;
  }
  struct stat st;
  std::FILE* stream = nullptr;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode) || identity_of(st) != w.file) {
    error = kEntryChanged;
  } else {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    stream = ::fdopen(fd, "rb");
    error = errno;
  }
  if (stream == nullptr) ::close(fd);
  return stream;
}

}  // namespace tald
