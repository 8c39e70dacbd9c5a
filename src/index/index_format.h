// The index of a good copy, as tald-publish writes it and tald-fetch and
// tald-inspect read it. Every integer is little-endian, with no padding:
//   0   "TALIDX"
//   6   version:u16          1
//   8   file_size:u64        of the good copy
//   16  block_size:u32       1 to 64 MiB
//   20  segment_blocks:u32   at least 1; block_size x this at most 64 MiB
//   24  digest:u32           1 = SHA-256
//   28  whole:32 bytes       SHA-256 of the whole good copy
//   60  32 bytes a segment   SHA-256 of each segment of segment_blocks blocks
//   then 4 bytes a block     CRC-32 of each block, as tald -c computes them
// The last segment and the last block are short where the size says so.
#ifndef TALD_INDEX_INDEX_FORMAT_H_
#define TALD_INDEX_INDEX_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/header.h"
#include "platform/sha256.h"

namespace tald {

inline constexpr Magic kIndexMagic = {'T', 'A', 'L', 'I', 'D', 'X'};
inline constexpr std::uint16_t kIndexVersion = 1;
inline constexpr std::uint32_t kDigestSha256 = 1;
inline constexpr std::size_t kIndexHeaderSize = 60;
inline constexpr std::size_t kSegmentHashSize = 32;
inline constexpr std::uint32_t kMaxIndexBlock = std::uint32_t{64} << 20;
// The most bytes one segment holds: what a reader assembles to check one.
inline constexpr std::uint64_t kMaxSegmentBytes = std::uint64_t{64} << 20;
inline constexpr std::uint32_t kDefaultIndexBlock = 16384;
// A segment of this much good copy by default: small enough that a block
// whose CRC lied costs little to fetch again, large enough that the index
// stays a small part of what it describes.
inline constexpr std::uint64_t kDefaultSegmentBytes = std::uint64_t{1} << 20;

struct IndexHeader {
  std::uint64_t file_size = 0;
  std::uint32_t block_size = kDefaultIndexBlock;
  std::uint32_t segment_blocks = 1;
  std::uint32_t digest = kDigestSha256;
  Sha256Digest whole{};

  std::uint64_t segment_bytes() const { return std::uint64_t{block_size} * segment_blocks; }
  std::uint64_t block_count() const { return (file_size + block_size - 1) / block_size; }
  std::uint64_t segment_count() const {
    return (file_size + segment_bytes() - 1) / segment_bytes();
  }
  // Where segment s's hash and block b's CRC lie in the index.
  std::uint64_t segment_hash_offset(std::uint64_t s) const {
    return kIndexHeaderSize + kSegmentHashSize * s;
  }
  std::uint64_t crc_offset(std::uint64_t b) const {
    return kIndexHeaderSize + kSegmentHashSize * segment_count() + 4 * b;
  }
  // The whole index's length. REQUIRES: a header that check() took.
  std::uint64_t index_length() const { return crc_offset(block_count()); }

  std::array<std::uint8_t, kIndexHeaderSize> encode() const;
};

// The segments of a good copy of `file_size` bytes in blocks of block_size,
// `segment_bytes` apart, with the default where it is 0: one MiB worth of
// blocks, and at least one.
std::uint32_t segment_blocks_for(std::uint32_t block_size, std::uint64_t segment_bytes);

enum class IndexFault {
  kNone,
  kMagic,  // not an index
  kVersion,
  kDigest,
  kBlockSize,
  kSegment,
  kFileSize,  // past what any file system holds
  kLength,    // the index is not as long as its header says
};

// What is wrong, in a few words ("unknown version 2"), for a message.
const char* describe(IndexFault fault);

// Decodes and checks a header of an index `length` bytes long: every field
// known and in range, and the length exactly what the header implies, so
// that no count in it can lead a reader past its end.
IndexFault decode_index_header(std::span<const std::uint8_t, kIndexHeaderSize> bytes,
                               std::uint64_t length, IndexHeader& header);

// The digest as 64 lowercase hexadecimal digits, and back; parse takes
// either case and nothing else.
std::array<char, 64> to_hex(const Sha256Digest& digest);
bool parse_hex_digest(const char* text, Sha256Digest& digest);

}  // namespace tald

#endif  // TALD_INDEX_INDEX_FORMAT_H_
