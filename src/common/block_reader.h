// Reads an input block by block, many blocks per read, through one buffer
// allocated once. Blocks are the same as one fread per block would give:
// fread comes back short only at the end of the file or on an error, so only
// the last block can be short.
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

  // Allocates the buffer; false (errno set) if it cannot be had.
  bool allocate();

  // The next block, at most block_size bytes; empty at the end of the input
  // or after a read error (in.error() tells which).
  std::span<const std::uint8_t> next();

  // Bytes handed out so far.
  std::uint64_t total() const { return total_; }

 private:
  InputFile& in_;
  std::uint32_t block_size_;
  std::size_t chunk_size_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t filled_ = 0;
  std::size_t pos_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace tald

#endif  // TALD_COMMON_BLOCK_READER_H_
