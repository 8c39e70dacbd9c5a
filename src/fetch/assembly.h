// The content a repair will give, read back before a byte of it is written:
// the staged bytes where the staging file holds them, the file's own
// elsewhere. What neither holds (the file is shorter, nothing was fetched)
// is missing.
#ifndef TALD_FETCH_ASSEMBLY_H_
#define TALD_FETCH_ASSEMBLY_H_

#include <cstdint>
#include <memory>

#include "common/file.h"
#include "common/progress.h"
#include "fetch/staging.h"
#include "platform/holes.h"
#include "platform/sha256.h"

namespace tald {

class Assembly {
 public:
  // file is null when it does not exist.
  Assembly(InputFile* file, std::uint64_t file_size, Staging& staging);

  // Bytes [offset, offset + n) into out. False when a read fails (error()
  // set) or a byte is missing (error() 0).
  bool read(std::uint64_t offset, std::uint8_t* out, std::size_t n);

  // Adds bytes [from, to) to sha, reading on while a second core hashes.
  // Progress counts from `done`. False as for read().
  bool hash(std::uint64_t from, std::uint64_t to, Sha256& sha, Progress& progress,
            std::uint64_t& done);

  int error() const { return error_; }
  // Which of the two failed: the staging file, or the file under repair.
  bool staging_failed() const { return staging_failed_; }

 private:
  bool ensure_buffers();
  // Where the file's data starts at or after `at`: `at` itself unless it
  // lies in a hole, which reads as zeros without a read.
  std::uint64_t data_from(std::uint64_t at);

  InputFile* file_;
  std::uint64_t file_size_;
  Staging& staging_;
  int error_ = 0;
  bool staging_failed_ = false;
  bool sparse_ = false;                  // a regular file, whose holes can be told
  std::uint64_t asked_at_ = UINT64_MAX;  // the last place asked about holes
  DataExtent extent_{0, 0};              // the data at or after it
  std::unique_ptr<std::uint8_t[]> buffers_[2];
};

}  // namespace tald

#endif  // TALD_FETCH_ASSEMBLY_H_
