#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/durable.h"
#include "platform/interrupt_posix.h"
#include "platform/output_target.h"
#include "platform/temp_name.h"

namespace tald {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows in a path
// /dev/stdout (and stdin, stderr), /dev/fd/N and /proc/PID/fd/N name a
// descriptor the caller opened: it is written through, never replaced.
bool names_a_descriptor(const std::string& path) {
  if (path == "/dev/stdin" || path == "/dev/stdout" || path == "/dev/stderr") return true;
  if (path.starts_with("/dev/fd/")) return true;
  return path.starts_with("/proc/") && path.find("/fd/") != std::string::npos;
}

// The descriptor of this process's own that path names; -1 for another
// process's.
int own_descriptor(const std::string& path) {
  if (path == "/dev/stdin") return STDIN_FILENO;
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  std::string_view number = path;
  bool ours = false;
  for (const std::string& prefix :
       {std::string("/dev/fd/"), std::string("/proc/self/fd/"), std::string("/proc/thread-self/fd/"),
        "/proc/" + std::to_string(::getpid()) + "/fd/"}) {
    if (path.starts_with(prefix)) {
      number.remove_prefix(prefix.size());
      ours = true;
      break;
    }
  }
  int fd = -1;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
  return ours && error == std::errc() && end == number.data() + number.size() ? fd : -1;
}

bool read_link(const std::string& path, std::string& target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Follows symlinks at the end of path to the name of the file itself, which
// need not exist yet. False with errno ELOOP for a loop; `descriptor` is set
// when a link leads to a descriptor's name.
bool follow_links(const char* path, std::string& result, bool& descriptor) {
  std::string p = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    descriptor = names_a_descriptor(p);
    struct stat st;
    std::string target;
    if (descriptor || ::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
        !read_link(p, target)) {
      result = p;
      return true;
    }
    if (!target.starts_with('/')) {
      const std::size_t slash = p.rfind('/');
      if (slash != std::string::npos) target.insert(0, p, 0, slash + 1);
    }
    p = std::move(target);
  }
  errno = ELOOP;
  return false;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// In a sticky directory (/tmp) only root and the owners of the file or of
// the directory may rename over the file; others can still write into it.
bool sticky_keeps(const std::string& file, const struct stat& st) {
  const uid_t me = ::geteuid();
  struct stat dir;
  return me != 0 && st.st_uid != me && ::stat(directory_of(file).c_str(), &dir) == 0 &&
         (dir.st_mode & S_ISVTX) != 0 && dir.st_uid != me;
}

}  // namespace

std::uint64_t temp_seed(std::uint64_t attempt) {
  struct timespec now = {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_nsec) ^ static_cast<std::uint64_t>(now.tv_sec) << 30 ^
         static_cast<std::uint64_t>(::getpid()) << 20 ^ attempt;
}

bool OutputTarget::open(const char* path) {
  discard();
  seekable_ = false;
  origin_ = 0;
  std::string file;
  bool descriptor = false;
  if (!follow_links(path, file, descriptor)) return false;
  if (descriptor) {
    const int fd = own_descriptor(file);
    return fd >= 0 ? open_through(fd, file) : open_directly(path, false);
  }
  struct stat st;
  const bool exists = ::stat(file.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return open_directly(path, false);
  // Renaming over a file asks nothing of the file itself: a write-protected
  // one is refused, as writing into it always was.
  if (exists && ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) return false;
  if (exists && sticky_keeps(file, st)) return open_directly(file, true);
  if (create_beside(file)) return true;
  // A directory that takes no new files may still let the file be rewritten.
  if (exists && (errno == EACCES || errno == EPERM)) return open_directly(file, true);
  return false;
}

bool OutputTarget::open_directly(const std::string& path, bool own_file) {
  // Only a file of the run's own needs the signals held until it is
  // recorded; a FIFO keeps the open waiting for a reader, and the signals
  // must end the run there as anywhere else.
  std::optional<DeferredSignals> deferred;
  if (own_file) deferred.emplace();
  stream_ = std::fopen(path.c_str(), "wb");
  if (stream_ == nullptr) return false;
  path_ = path;
  seekable_ = ::lseek(fileno(stream_), 0, SEEK_CUR) >= 0;
  FileStatus status;
  own_file_ = own_file && status_of(stream_, status) && status.regular;
  if (own_file_) {
    identity_ = status.identity;
    set_pending_output(path_.c_str(), identity_, fileno(stream_));
  }
  return true;
}

bool OutputTarget::open_through(int fd, const std::string& path) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  if ((flags & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return false;
  }
  // Closing the stream closes this copy; the caller's descriptor stays,
  // sharing its position and its mode.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  // Neither mode empties anything: the descriptor is open already.
  std::FILE* stream = ::fdopen(copy, (flags & O_ACCMODE) == O_RDWR ? "r+b" : "wb");
  if (stream == nullptr) {
    const int err = errno;
    ::close(copy);
    errno = err;
    return false;
  }
  stream_ = stream;
  path_ = path;
  const off_t at = ::lseek(copy, 0, SEEK_CUR);
  seekable_ = at >= 0 && (flags & O_APPEND) == 0;
  origin_ = seekable_ ? at : 0;
  struct stat st;
  if (::fstat(copy, &st) == 0 && S_ISREG(st.st_mode)) {
    through_fd_ = fd;
    kept_length_ = st.st_size;
    set_pending_cut(through_fd_, kept_length_, seekable_ ? origin_ : -1);
  }
  return true;
}

bool OutputTarget::create_beside(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = path.substr(directory.size());
  if (name.empty()) {
    errno = EISDIR;
    return false;
  }
  const char* const where = directory.empty() ? "." : directory.c_str();
  const long name_max = ::pathconf(where, _PC_NAME_MAX);
  std::size_t limit = name_max > 0 ? static_cast<std::size_t>(name_max) : 255;
  // Near the system's limit on a path, the directory leaves the temporary
  // name less room than the name's own.
  const long path_max = ::pathconf(where, _PC_PATH_MAX);
  if (path_max > 0 && directory.size() + 1 < static_cast<std::size_t>(path_max)) {
    limit = std::min(limit, static_cast<std::size_t>(path_max) - 1 - directory.size());
  }
  DeferredSignals deferred;
  int fd = -1;
  std::string temp;
  for (std::uint64_t attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = directory + temp_name(name, limit, temp_seed(attempt));
    // 0666 less the umask: the mode fopen would give a new file.
    // Readable too: an output widened at its end is read back.
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  struct stat st;
  FILE* stream = ::fstat(fd, &st) == 0 ? ::fdopen(fd, "w+b") : nullptr;
  if (stream == nullptr) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    errno = err;
    return false;
  }
  stream_ = stream;
  path_ = path;
  temp_path_ = std::move(temp);
  seekable_ = true;
  own_file_ = true;
  identity_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  set_pending_output(temp_path_.c_str(), identity_, -1);
  return true;
}

int OutputTarget::commit() {
  if (stream_ == nullptr) return EBADF;
  // The descriptor is about to close: the handler must no longer use it.
  if (own_file_) set_pending_output(pending_name().c_str(), identity_, -1);
  int err = close_stream(own_file_);
  {
    // The output takes its name and the run is done at one point, which a
    // signal comes either before or after: after it, the run has succeeded.
    DeferredSignals deferred;
    if (err == 0 && !temp_path_.empty() && ::rename(temp_path_.c_str(), path_.c_str()) != 0) {
      err = errno;
    }
    if (err == 0) {
      clear_pending_output();
      set_run_done();
    }
  }
  if (err != 0) {
    drop_own_file();
    return err;
  }
  if (!temp_path_.empty()) make_directory_durable(directory_of(path_).c_str());
  own_file_ = false;
  through_fd_ = -1;
  return 0;
}

void OutputTarget::discard() {
  if (stream_ == nullptr) return;
  if (own_file_) set_pending_output(pending_name().c_str(), identity_, -1);
  std::fclose(stream_);
  stream_ = nullptr;
  drop_own_file();
}

void OutputTarget::drop_own_file() {
  // Where the directory forbids removing it, a file written in place is
  // emptied: nothing cut off may be left to trust.
  if (own_file_ && !remove_own_file()) {
    const int emptied = ::truncate(pending_name().c_str(), 0);  // the last thing left to try
    (void)emptied;
  }
  if (through_fd_ >= 0) cut_back(through_fd_, kept_length_, seekable_ ? origin_ : -1);
  clear_pending_output();
  own_file_ = false;
  through_fd_ = -1;
}

bool OutputTarget::remove_own_file() {
  const std::string& name = pending_name();
  // The name may since lead elsewhere: remove only the file this run made.
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} !=
          identity_) {
    return true;
  }
  return ::unlink(name.c_str()) == 0;
}

}  // namespace tald
