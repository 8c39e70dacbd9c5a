// Owned file streams for the actions. Every path through an action closes
// what it opened; an output that is not finished is removed, but only when it
// is still the regular file that was created (never a device such as
// /dev/null, even when running as root).
#ifndef TALD_COMMON_FILE_H_
#define TALD_COMMON_FILE_H_

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "common/header.h"

namespace tald {

// Both file formats store sizes and positions as 32-bit values.
inline constexpr std::uint64_t kMaxFormatSize = 0xFFFFFFFFu;

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

class InputFile {
 public:
  InputFile() = default;

  // Binary read. On failure the result is empty and errno tells why.
  static InputFile open(const char* path);

  explicit operator bool() const { return file_ != nullptr; }

  // Reads up to n bytes; fewer only at the end of the file or on an error,
  // which error() then holds. A short count alone is not the end of the file.
  std::size_t read(void* buf, std::size_t n);

  // Reads one little-endian value; false at the end of the file or on error.
  bool read_le32(std::uint32_t& value);

  // The errno of the first failed read, 0 if none failed.
  int error() const { return error_; }

  // fstat of the open file; false (errno set) if it fails.
  bool stat(struct stat& st) const;

  // True when the file is a regular file too long for the 32-bit formats.
  bool too_large_for_format() const;

  // Closes early; the destructor does the same.
  void close() { file_.reset(); }

  std::FILE* stream() const { return file_.get(); }

 private:
  FilePtr file_;
  int error_ = 0;
};

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Creates or empties path for binary writing. path must outlive this
  // object. On failure the result is empty and errno tells why.
  static OutputFile create(const char* path);

  explicit operator bool() const { return file_ != nullptr; }

  // The write and seek functions record the errno of the first failure and
  // do nothing once one has failed, so a caller may check only at the end.
  bool write(const void* data, std::size_t n);
  bool write_le32(std::uint32_t value);
  // Current position, or -1 after a failure.
  std::int64_t tell();
  bool seek(std::int64_t offset);

  // The errno of the first failed write or seek, 0 if none failed.
  int error() const { return error_; }

  // Flushes and closes, keeping the file. Returns 0, or the errno of the
  // first failure, in which case the file has been removed.
  [[nodiscard]] int finish();

  // Closes and removes the file (if it is still the regular file created).
  void abandon();

 private:
  void fail(int errnum);
  void remove_created() const;

  FilePtr file_;
  const char* path_ = nullptr;
  bool regular_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  int error_ = 0;
};

// Makes SIGINT, SIGTERM, SIGHUP and SIGBUS remove the output being written
// (if it is a regular file) before the process dies of the signal.
void install_interrupt_cleanup();

// Reads the 14-byte header at the start of in. Empty when the file is
// shorter, has another magic, records a block size of 0, or a read failed
// (in.error() then tells why).
std::optional<FileHeader> read_header(InputFile& in, const Magic& magic);

// True when path exists and is the file described by st (same device and
// inode, so hard links count as the same file).
bool is_same_file(const struct stat& st, const char* path);

}  // namespace tald

#endif  // TALD_COMMON_FILE_H_
