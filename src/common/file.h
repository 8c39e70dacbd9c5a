// Owned file streams for the actions. Every path through an action closes
// what it opened; an output appears under its name only once the action has
// succeeded, and a failed one leaves the name as it was.
#ifndef TALD_COMMON_FILE_H_
#define TALD_COMMON_FILE_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "common/header.h"
#include "platform/file_status.h"
#include "platform/output_target.h"

namespace tald {

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

class InputFile {
 public:
  InputFile() = default;

  // Binary read. On failure the result is empty and errno tells why. path
  // must outlive this object.
  static InputFile open(const char* path);

  // Takes over a stream opened elsewhere, named path in messages.
  static InputFile adopt(std::FILE* stream, const char* path);

  explicit operator bool() const { return file_ != nullptr; }
  const char* path() const { return path_; }

  // Reads up to n bytes; fewer only at the end of the file or on an error,
  // which error() then holds. A short count alone is not the end of the file.
  std::size_t read(void* buf, std::size_t n);

  // Reads one little-endian value; false at the end of the file or on error.
  bool read_le32(std::uint32_t& value);

  // Moves to byte `offset`; false (error() set) on failure.
  bool seek(std::uint64_t offset);

  // The errno of the first failed read or seek, 0 if none failed.
  int error() const { return error_; }

  // The open file's kind, size and identity; false (errno set) on failure.
  bool status(FileStatus& status) const { return status_of(file_.get(), status); }

  std::FILE* stream() const { return file_.get(); }

 private:
  FilePtr file_;
  const char* path_ = nullptr;
  int error_ = 0;
};

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Opens path for writing (see OutputTarget). False (errno set) on
  // failure. path must outlive this object.
  bool open(const char* path);

  // Whether the output can seek back; a pipe cannot.
  bool seekable() const { return target_.seekable(); }

  // The file being written, which may be a temporary one; false (errno set)
  // on failure.
  bool status(FileStatus& status) const { return status_of(target_.stream(), status); }

  // The write and seek functions record the errno of the first failure and
  // do nothing once one has failed, so a caller may check only at the end.
  // Positions count from the start of the output, wherever in its file
  // that is; an output that cannot seek back fails a seek with ESPIPE.
  bool write(const void* data, std::size_t n);
  bool write_le32(std::uint32_t value);
  bool write_le64(std::uint64_t value);
  std::uint64_t tell() const { return position_; }
  bool seek(std::uint64_t offset);

  // The errno of the first failed write or seek, 0 if none failed.
  int error() const { return error_; }

  // Makes the output whole under its name, with a descriptor the shell
  // opened left at its end. Returns 0, or the errno of the first failure,
  // in which case the name is left as it was.
  [[nodiscard]] int finish();

  // Closes and removes what was written; the name is left as it was.
  void abandon() { target_.discard(); }

  // For widening what was written, once, when an input of unknown size
  // turns out to need the wide form. REQUIRES: seekable(). Each records a
  // failure as the writes do, and leaves the position where it was.
  // Reads n bytes written earlier at offset; false (error() set) otherwise.
  bool read_back(std::uint64_t offset, void* buf, std::size_t n);
  // Moves n bytes at `from` up to `to`. REQUIRES: to >= from.
  bool move_up(std::uint64_t from, std::uint64_t to, std::uint64_t n);

 private:
  void fail(int errnum);

  OutputTarget target_;
  int error_ = 0;
  std::uint64_t position_ = 0;  // from the start of the output
  std::uint64_t end_ = 0;       // of what was written
  InputFile reread_;  // the output opened again, where its stream is write-only
};

// Reads the header at the start of in, of either form. Empty when the file
// is shorter, begins with no magic of this kind, records a block size of 0,
// or a read failed (in.error() then tells why).
std::optional<FileHeader> read_header(InputFile& in, FileKind kind);

// True when path names the file described by status (hard links included).
bool is_same_file(const FileStatus& status, const char* path);

}  // namespace tald

#endif  // TALD_COMMON_FILE_H_
