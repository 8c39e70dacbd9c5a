#include "common/block_reader.h"

#include <algorithm>
#include <cerrno>
#include <new>

namespace tald {

namespace {

// Small blocks are read many at a time: one system call per 16 KiB block
// costs more than the checksum of the block.
constexpr std::size_t kReadSize = std::size_t{1} << 20;

}  // namespace

bool BlockReader::allocate() {
  chunk_size_ = block_size_ >= kReadSize ? block_size_ : kReadSize / block_size_ * block_size_;
  buffer_.reset(new (std::nothrow) std::uint8_t[chunk_size_]);
  if (!buffer_) errno = ENOMEM;
  return buffer_ != nullptr;
}

std::span<const std::uint8_t> BlockReader::next() {
  if (pos_ == filled_) {
    filled_ = in_.read(buffer_.get(), chunk_size_);
    pos_ = 0;
    // Nothing read before an error counts: the caller fails the whole run.
    if (in_.error() != 0) filled_ = 0;
  }
  const std::size_t n = std::min<std::size_t>(block_size_, filled_ - pos_);
  std::span<const std::uint8_t> block(buffer_.get() + pos_, n);
  pos_ += n;
  total_ += n;
  return block;
}

}  // namespace tald
