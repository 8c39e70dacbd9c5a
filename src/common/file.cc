#include "common/file.h"

#include <cerrno>

#include "common/le32.h"
#include "platform/open_file.h"
#include "platform/stream_position.h"

namespace tald {

InputFile InputFile::open(const char* path) {
  InputFile in;
  in.file_.reset(open_file(path, "rb"));
  in.path_ = path;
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

bool InputFile::seek(std::uint64_t offset) {
  if (seek_stream(file_.get(), offset)) return true;
  if (error_ == 0) error_ = errno != 0 ? errno : EIO;
  return false;
}

bool InputFile::too_large_for_format() const {
  FileStatus st;
  return status(st) && st.regular && st.size > kMaxFormatSize;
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
  if (std::fwrite(data, 1, n, target_.stream()) != n) fail(errno);
  return error_ == 0;
}

bool OutputFile::write_le32(std::uint32_t value) {
  std::uint8_t bytes[4];
  store_le32(bytes, value);
  return write(bytes, sizeof bytes);
}

std::int64_t OutputFile::tell() {
  if (error_ != 0) return -1;
  const std::int64_t pos = tell_stream(target_.stream());
  if (pos < 0) {
    fail(errno);
    return -1;
  }
  return pos - target_.origin();
}

bool OutputFile::seek(std::int64_t offset) {
  if (error_ != 0) return false;
  // An appending descriptor would take the seek, then write at the end.
  if (!target_.seekable()) {
    fail(ESPIPE);
  } else if (!seek_stream(target_.stream(),
                          static_cast<std::uint64_t>(target_.origin() + offset))) {
    fail(errno);
  }
  return error_ == 0;
}

int OutputFile::finish() {
  if (error_ != 0) {
    target_.discard();
    return error_;
  }
  error_ = target_.commit();
  return error_;
}

std::optional<FileHeader> read_header(InputFile& in, const Magic& magic) {
  HeaderBytes bytes;
  if (in.read(bytes.data(), bytes.size()) != bytes.size()) return std::nullopt;
  auto header = FileHeader::decode(bytes, magic);
  if (header && header->block_size == 0) return std::nullopt;
  return header;
}

bool is_same_file(const FileStatus& status, const char* path) {
  FileStatus other;
  return status_of(path, other) && other.identity == status.identity;
}

}  // namespace tald
