#include "index/index_file.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "common/le.h"

namespace tald {

IndexFile::Opened IndexFile::open(const char* path) {
  *this = IndexFile();
  file_ = InputFile::open(path);
  if (!file_) {
    error_ = errno;
    return Opened::kCantRead;
  }
  FileStatus st;
  if (!file_.status(st)) {
    error_ = errno;
    return Opened::kCantRead;
  }
  if (st.directory) {
    error_ = EISDIR;
    return Opened::kCantRead;
  }
  std::uint8_t bytes[kIndexHeaderSize];
  const std::size_t got = file_.read(bytes, sizeof bytes);
  if (file_.error() != 0) return Opened::kCantRead;
  if (got < sizeof bytes) {
    fault_ = got >= kMagicSize && std::equal(kIndexMagic.begin(), kIndexMagic.end(), bytes,
                                             [](char m, std::uint8_t b) {
                                               return static_cast<std::uint8_t>(m) == b;
                                             })
                 ? IndexFault::kLength
                 : IndexFault::kMagic;
    return Opened::kInvalid;
  }
  // Only a file's length can be checked before its end is read: an index
  // that comes through a pipe is refused.
  if (!st.regular) {
    fault_ = IndexFault::kLength;
    return Opened::kInvalid;
  }
  fault_ =
      decode_index_header(std::span<const std::uint8_t, kIndexHeaderSize>(bytes), st.size, header_);
  if (fault_ != IndexFault::kNone) return Opened::kInvalid;
  crcs_.reset(new (std::nothrow) std::uint8_t[kBuffer]);
  digests_.reset(new (std::nothrow) std::uint8_t[kBuffer]);
  if (crcs_ == nullptr || digests_ == nullptr) {
    error_ = ENOMEM;
    return Opened::kCantRead;
  }
  return Opened::kOk;
}

bool IndexFile::fill(std::uint64_t base, std::uint64_t count, std::size_t size, std::uint64_t i,
                     std::uint8_t* buffer, std::size_t capacity, std::uint64_t& first,
                     std::uint64_t& held) {
  if (i >= first && i < first + held) return true;
  const std::uint64_t n = std::min<std::uint64_t>(capacity / size, count - i);
  if (!file_.seek(base + i * size) || file_.read(buffer, n * size) != n * size) {
    held = 0;
    if (error_ == 0) error_ = file_.error() != 0 ? file_.error() : EIO;
    return false;
  }
  first = i;
  held = n;
  return true;
}

bool IndexFile::crc(std::uint64_t b, std::uint32_t& crc) {
  if (!fill(header_.crc_offset(0), header_.block_count(), 4, b, crcs_.get(), kBuffer, crcs_first_,
            crcs_held_)) {
    return false;
  }
  crc = load_le32(std::span<const std::uint8_t, 4>(crcs_.get() + 4 * (b - crcs_first_), 4));
  return true;
}

bool IndexFile::segment_digest(std::uint64_t s, Sha256Digest& digest) {
  if (!fill(header_.segment_hash_offset(0), header_.segment_count(), kSegmentHashSize, s,
            digests_.get(), kBuffer, digests_first_, digests_held_)) {
    return false;
  }
  const std::uint8_t* p = digests_.get() + kSegmentHashSize * (s - digests_first_);
  std::copy(p, p + kSegmentHashSize, digest.begin());
  return true;
}

}  // namespace tald
