#include "common/block_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace tald {

namespace {

// Small blocks are read many at a time: a system call per 16 KiB block costs
// more than the checksum of the block. The window is also what a mapped input
// adds to the resident set.
constexpr std::size_t kChunkSize = std::size_t{2} << 20;

}  // namespace

BlockReader::~BlockReader() { unmap(); }

bool BlockReader::allocate() {
  chunk_size_ = block_size_ >= kChunkSize ? block_size_ : kChunkSize / block_size_ * block_size_;
  struct stat st;
  // A regular file of size 0 may yet have contents (/proc, some FUSE file
  // systems), and some file systems cannot map files: those are read.
  if (in_.stat(st) && S_ISREG(st.st_mode) && st.st_size > 0) {
    file_size_ = static_cast<std::uint64_t>(st.st_size);
    ::posix_fadvise(fileno(in_.stream()), 0, 0, POSIX_FADV_SEQUENTIAL);
    if (map_window(0)) {
      mapped_ = true;
      return true;
    }
  }
  buffer_.reset(new (std::nothrow) std::uint8_t[chunk_size_]);
  if (!buffer_) errno = ENOMEM;
  return buffer_ != nullptr;
}

bool BlockReader::map_window(std::uint64_t start) {
  unmap();
  const std::size_t length =
      static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size_, file_size_ - start));
  // Windows start on block boundaries; mappings must start on pages.
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t map_start = start / page * page;
  const std::size_t lead = static_cast<std::size_t>(start - map_start);
  void* p = ::mmap(nullptr, lead + length, PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                   fileno(in_.stream()), static_cast<off_t>(map_start));
  if (p == MAP_FAILED) return false;
  map_ = p;
  map_length_ = lead + length;
  data_ = static_cast<const std::uint8_t*>(p) + lead;
  filled_ = length;
  pos_ = 0;
  return true;
}

void BlockReader::unmap() {
  if (map_ != nullptr) ::munmap(map_, map_length_);
  map_ = nullptr;
  filled_ = pos_ = 0;
}

bool BlockReader::refill() {
  if (mapped_) {
    if (total_ >= file_size_) return false;
    if (!map_window(total_)) {
      error_ = errno;
      return false;
    }
    return true;
  }
  filled_ = in_.read(buffer_.get(), chunk_size_);
  data_ = buffer_.get();
  pos_ = 0;
  // Nothing read before an error counts: the caller fails the whole run.
  if (in_.error() != 0) filled_ = 0;
  return filled_ > 0;
}

std::span<const std::uint8_t> BlockReader::next() {
  if (pos_ == filled_ && !refill()) return {};
  const std::size_t n = std::min<std::size_t>(block_size_, filled_ - pos_);
  std::span<const std::uint8_t> block(data_ + pos_, n);
  pos_ += n;
  total_ += n;
  return block;
}

}  // namespace tald
