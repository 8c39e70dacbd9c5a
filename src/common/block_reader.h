// Reads an input block by block, the same blocks that one fread per block
// would give: full blocks, and a short one only at the end of the file.
// A regular file is mapped a window at a time, so its bytes are checksummed
// straight from the page cache without a copy; anything else (a pipe, a
// device) is read many blocks per call through one buffer.
#ifndef TALD_COMMON_BLOCK_READER_H_
#define TALD_COMMON_BLOCK_READER_H_

#include <cstdint>
#include <memory>
#include <span>

#include "common/file.h"

namespace tald {

class BlockReader {
 public:
  // in must outlive the reader. REQUIRES: block_size > 0.
  BlockReader(InputFile& in, std::uint32_t block_size) : in_(in), block_size_(block_size) {}
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Gets the buffer or the first window ready; false (errno set) if the
  // memory for one cannot be had.
  bool allocate();

  // The next block, at most block_size bytes; empty at the end of the input
  // or after a read error (error() tells which). The span stays valid until
  // the next call.
  std::span<const std::uint8_t> next();

  // The errno of a failed read, 0 if none failed.
  int error() const { return error_ != 0 ? error_ : in_.error(); }

  // Bytes handed out so far.
  std::uint64_t total() const { return total_; }

 private:
  bool map_window(std::uint64_t start);
  void unmap();
  bool refill();

  InputFile& in_;
  std::uint32_t block_size_;
  std::size_t chunk_size_ = 0;  // a whole number of blocks
  int error_ = 0;

  // Mapped input: the file's size when reading began, and the window.
  bool mapped_ = false;
  std::uint64_t file_size_ = 0;
  void* map_ = nullptr;
  std::size_t map_length_ = 0;

  std::unique_ptr<std::uint8_t[]> buffer_;
  const std::uint8_t* data_ = nullptr;  // the current window or buffer contents
  std::size_t filled_ = 0;
  std::size_t pos_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace tald

#endif  // TALD_COMMON_BLOCK_READER_H_
