#include "common/file.h"

#include <algorithm>
#include <cerrno>

#include "common/le.h"
#include "platform/open_file.h"
#include "platform/stream_position.h"

namespace tald {

InputFile InputFile::open(const char* path) { return adopt(open_file(path, "rb"), path); }

InputFile InputFile::adopt(std::FILE* stream, const char* path) {
  InputFile in;
  in.file_.reset(stream);
  in.path_ = path;
  return in;
}

std::size_t InputFile::read(void* buf, std::size_t n) {
  std::size_t got = 0;
  for (;;) {
    errno = 0;
    got += std::fread(static_cast<std::uint8_t*>(buf) + got, 1, n - got, file_.get());
    // A signal that is ignored can still cut a read short where an emulator
    // stands between us and the kernel: nothing went wrong with the file.
    if (got < n && std::ferror(file_.get()) && errno == EINTR) {
      std::clearerr(file_.get());
      continue;
    }
    break;
  }
  if (got < n && std::ferror(file_.get()) && error_ == 0) error_ = errno != 0 ? errno : EIO;
  return got;
}

bool InputFile::read_le32(std::uint32_t& value) {
  std::uint8_t bytes[4];
  if (read(bytes, sizeof bytes) != sizeof bytes) return false;
  value = load_le32(bytes);
  return true;
}

bool InputFile::seek(std::uint64_t offset) {
  if (seek_stream(file_.get(), offset)) return true;
  if (error_ == 0) error_ = errno != 0 ? errno : EIO;
  return false;
}

bool OutputFile::open(const char* path) {
  // Opening an empty name fails as opening a missing file does.
  if (*path == '\0') {
    errno = ENOENT;
    return false;
  }
  return target_.open(path);
}

void OutputFile::fail(int errnum) {
  if (error_ == 0) error_ = errnum != 0 ? errnum : EIO;
}

bool OutputFile::write(const void* data, std::size_t n) {
  if (error_ != 0) return false;
  if (std::fwrite(data, 1, n, target_.stream()) != n) {
    fail(errno);
    return false;
  }
  position_ += n;
  end_ = std::max(end_, position_);
  return true;
}

bool OutputFile::write_le32(std::uint32_t value) {
  std::uint8_t bytes[4];
  store_le32(bytes, value);
  return write(bytes, sizeof bytes);
}

bool OutputFile::write_le64(std::uint64_t value) {
  std::uint8_t bytes[8];
  store_le64(bytes, value);
  return write(bytes, sizeof bytes);
}

bool OutputFile::seek(std::uint64_t offset) {
  if (error_ != 0) return false;
  // An appending descriptor would take the seek, then write at the end.
  if (!target_.seekable()) {
    fail(ESPIPE);
  } else if (!seek_stream(target_.stream(), static_cast<std::uint64_t>(target_.origin()) + offset)) {
    fail(errno);
  } else {
    position_ = offset;
  }
  return error_ == 0;
}

bool OutputFile::read_back(std::uint64_t offset, void* buf, std::size_t n) {
  if (error_ != 0) return false;
  std::FILE* stream = target_.stream();
  const std::uint64_t at = static_cast<std::uint64_t>(target_.origin()) + offset;
  // What was written must reach the file before it is read again.
  if (std::fflush(stream) != 0) {
    fail(errno);
    return false;
  }
  // A temporary file is open for reading too. A descriptor the shell opened
  // for writing only is read through a stream of its own.
  bool read = false;
  if (!reread_) {
    errno = 0;
    read = seek_stream(stream, at) && std::fread(buf, 1, n, stream) == n;
    std::clearerr(stream);
    if (!read && errno == EBADF) reread_ = InputFile::open(target_.pending_name().c_str());
  }
  if (reread_) read = reread_.seek(at) && reread_.read(buf, n) == n;
  if (!read) {
    fail(reread_ && reread_.error() != 0 ? reread_.error() : errno != 0 ? errno : EIO);
    return false;
  }
  return seek(position_);
}

bool OutputFile::move_up(std::uint64_t from, std::uint64_t to, std::uint64_t n) {
  // From the end down, so that each piece is read before anything lands on
  // it: to >= from.
  std::uint8_t buffer[65536];
  const std::uint64_t back_to = position_;
  while (n > 0 && error_ == 0) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof buffer));
    n -= piece;
    if (!read_back(from + n, buffer, piece) || !seek(to + n)) break;
    write(buffer, piece);
  }
  return seek(back_to);
}

int OutputFile::finish() {
  if (error_ == 0 && position_ != end_) seek(end_);
  if (error_ != 0) {
    target_.discard();
    return error_;
  }
  error_ = target_.commit();
  return error_;
}

std::optional<FileHeader> read_header(InputFile& in, FileKind kind) {
  std::array<std::uint8_t, kMaxHeaderSize> bytes;
  if (in.read(bytes.data(), kMagicSize) != kMagicSize) return std::nullopt;
  const auto identity = identify(std::span(bytes).first<kMagicSize>());
  if (!identity || identity->kind != kind) return std::nullopt;
  const std::size_t size = header_size(kind, identity->form);
  if (in.read(bytes.data() + kMagicSize, size - kMagicSize) != size - kMagicSize) {
    return std::nullopt;
  }
  const FileHeader header = FileHeader::decode(*identity, {bytes.data(), size});
  if (header.block_size == 0) return std::nullopt;
  return header;
}

bool is_same_file(const FileStatus& status, const char* path) {
  FileStatus other;
  return status_of(path, other) && other.identity == status.identity;
}

}  // namespace tald
