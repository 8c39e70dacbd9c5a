#include "common/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

#include "common/le32.h"

namespace tald {

namespace {

// The output being written, for the interrupt handler: an interrupted
// checksum file or patch must not be left behind for a later step to trust.
// Set only while `g_pending_set` is 1, so the handler never sees half of it.
struct PendingOutput {
  const char* path;
  dev_t dev;
  ino_t ino;
};
PendingOutput g_pending;
volatile std::sig_atomic_t g_pending_set = 0;

void set_pending(const char* path, dev_t dev, ino_t ino) {
  g_pending = {path, dev, ino};
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_pending_set = 1;
}

void clear_pending() { g_pending_set = 0; }

// Only async-signal-safe calls: stat, unlink, signal, raise.
extern "C" void remove_pending_and_die(int sig) {
  if (g_pending_set != 0) {
    struct stat st;
    if (::stat(g_pending.path, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == g_pending.dev &&
        st.st_ino == g_pending.ino) {
      ::unlink(g_pending.path);
    }
  }
  // Die of the signal itself, so the parent sees why (a shell reports 128 + sig).
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

void install_interrupt_cleanup() {
  struct sigaction action = {};
  action.sa_handler = remove_pending_and_die;
  sigemptyset(&action.sa_mask);
  // SIGBUS: a mapped input was cut short under us.
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGBUS};
  for (int sig : signals) sigaddset(&action.sa_mask, sig);
  for (int sig : signals) {
    // A signal ignored by whoever started us stays ignored; but a SIGBUS from
    // a fault cannot be ignored, so it is always caught.
    struct sigaction old;
    if (sig != SIGBUS && ::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(sig, &action, nullptr);
  }
  // Past a file size limit, a write then fails with EFBIG and is reported and
  // cleaned up like any other, instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
}

InputFile InputFile::open(const char* path) {
  InputFile in;
  in.file_.reset(std::fopen(path, "rb"));
  return in;
}

std::size_t InputFile::read(void* buf, std::size_t n) {
  errno = 0;
  const std::size_t got = std::fread(buf, 1, n, file_.get());
  if (got < n && std::ferror(file_.get()) && error_ == 0) error_ = errno != 0 ? errno : EIO;
  return got;
}

bool InputFile::read_le32(std::uint32_t& value) {
  std::uint8_t bytes[4];
  if (read(bytes, sizeof bytes) != sizeof bytes) return false;
  value = load_le32(bytes);
  return true;
}

bool InputFile::stat(struct stat& st) const { return ::fstat(fileno(file_.get()), &st) == 0; }

bool InputFile::too_large_for_format() const {
  struct stat st;
  return stat(st) && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxFormatSize;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : file_(std::move(other.file_)),
      path_(other.path_),
      regular_(other.regular_),
      dev_(other.dev_),
      ino_(other.ino_),
      error_(other.error_) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    abandon();
    file_ = std::move(other.file_);
    path_ = other.path_;
    regular_ = other.regular_;
    dev_ = other.dev_;
    ino_ = other.ino_;
    error_ = other.error_;
  }
  return *this;
}

OutputFile::~OutputFile() { abandon(); }

OutputFile OutputFile::create(const char* path) {
  OutputFile out;
  out.file_.reset(std::fopen(path, "wb"));
  if (!out.file_) return out;
  out.path_ = path;
  struct stat st;
  if (::fstat(fileno(out.file_.get()), &st) == 0) {
    out.regular_ = S_ISREG(st.st_mode);
    out.dev_ = st.st_dev;
    out.ino_ = st.st_ino;
    if (out.regular_) set_pending(path, st.st_dev, st.st_ino);
  }
  return out;
}

void OutputFile::fail(int errnum) {
  if (error_ == 0) error_ = errnum != 0 ? errnum : EIO;
}

bool OutputFile::write(const void* data, std::size_t n) {
  if (error_ != 0) return false;
  if (std::fwrite(data, 1, n, file_.get()) != n) fail(errno);
  return error_ == 0;
}

bool OutputFile::write_le32(std::uint32_t value) {
  std::uint8_t bytes[4];
  store_le32(bytes, value);
  return write(bytes, sizeof bytes);
}

std::int64_t OutputFile::tell() {
  if (error_ != 0) return -1;
  const off_t pos = ::ftello(file_.get());
  if (pos < 0) fail(errno);
  return pos;
}

bool OutputFile::seek(std::int64_t offset) {
  if (error_ != 0) return false;
  if (::fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0) fail(errno);
  return error_ == 0;
}

int OutputFile::finish() {
  if (!file_) return error_;
  if (error_ == 0 && std::fflush(file_.get()) != 0) fail(errno);
  if (error_ == 0 && std::ferror(file_.get())) fail(EIO);
  // fclose() releases the stream even when it fails.
  if (std::fclose(file_.release()) != 0) fail(errno);
  if (error_ != 0) {
    remove_created();
  } else if (regular_) {
    clear_pending();
  }
  return error_;
}

void OutputFile::abandon() {
  if (!file_) return;
  file_.reset();
  remove_created();
}

void OutputFile::remove_created() const {
  if (!regular_) return;
  // The name may since point elsewhere: remove only the file we created.
  struct stat st;
  if (::stat(path_, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_) {
    std::remove(path_);
  }
  clear_pending();
}

std::optional<FileHeader> read_header(InputFile& in, const Magic& magic) {
  HeaderBytes bytes;
  if (in.read(bytes.data(), bytes.size()) != bytes.size()) return std::nullopt;
  auto header = FileHeader::decode(bytes, magic);
  if (header && header->block_size == 0) return std::nullopt;
  return header;
}

bool is_same_file(const struct stat& st, const char* path) {
  struct stat other;
  return ::stat(path, &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
}

}  // namespace tald
