#include "index/index_format.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/le.h"

namespace tald {

namespace {

// No file system holds a byte past this.
constexpr std::uint64_t kMaxFileSize = (std::uint64_t{1} << 63) - 1;

// The length an index of this header must have, if one can have it at all.
bool expected_length(const IndexHeader& h, std::uint64_t& length) {
  const std::uint64_t segments = h.segment_count();
  const std::uint64_t blocks = h.block_count();
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // segments <= 2^63 / 1 and 32 x that overflows only for a size no file
  // system holds, which was refused before; blocks x 4 may.
  const std::uint64_t before_crcs = kIndexHeaderSize + kSegmentHashSize * segments;
  if (blocks > (kMax - before_crcs) / 4) return false;
  length = before_crcs + 4 * blocks;
  return true;
}

}  // namespace

std::array<std::uint8_t, kIndexHeaderSize> IndexHeader::encode() const {
  std::array<std::uint8_t, kIndexHeaderSize> out{};
  std::memcpy(out.data(), kIndexMagic.data(), kMagicSize);
  out[6] = static_cast<std::uint8_t>(kIndexVersion);
  out[7] = static_cast<std::uint8_t>(kIndexVersion >> 8);
  const std::span<std::uint8_t, kIndexHeaderSize> s(out);
  store_le64(s.subspan<8, 8>(), file_size);
  store_le32(s.subspan<16, 4>(), block_size);
  store_le32(s.subspan<20, 4>(), segment_blocks);
  store_le32(s.subspan<24, 4>(), digest);
  std::copy(whole.begin(), whole.end(), out.begin() + 28);
  return out;
}

std::uint32_t segment_blocks_for(std::uint32_t block_size, std::uint64_t segment_bytes) {
  if (segment_bytes == 0) segment_bytes = kDefaultSegmentBytes;
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, segment_bytes / block_size));
}

const char* describe(IndexFault fault) {
  switch (fault) {
    case IndexFault::kNone:
      return "valid";
    case IndexFault::kMagic:
      return "not an index";
    case IndexFault::kVersion:
      return "unknown version";
    case IndexFault::kDigest:
      return "unknown digest";
    case IndexFault::kBlockSize:
      return "block size out of range";
    case IndexFault::kSegment:
      return "segment size out of range";
    case IndexFault::kFileSize:
      return "good copy size out of range";
    case IndexFault::kLength:
      return "wrong length for its header";
  }
  return "invalid";
}

IndexFault decode_index_header(std::span<const std::uint8_t, kIndexHeaderSize> bytes,
                               std::uint64_t length, IndexHeader& header) {
  if (!std::equal(kIndexMagic.begin(), kIndexMagic.end(), bytes.begin(),
                  [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; })) {
    return IndexFault::kMagic;
  }
  const auto version = static_cast<std::uint16_t>(bytes[6] | bytes[7] << 8);
  if (version != kIndexVersion) return IndexFault::kVersion;
  IndexHeader h;
  h.file_size = load_le64(bytes.subspan<8, 8>());
  h.block_size = load_le32(bytes.subspan<16, 4>());
  h.segment_blocks = load_le32(bytes.subspan<20, 4>());
  h.digest = load_le32(bytes.subspan<24, 4>());
  std::copy(bytes.begin() + 28, bytes.begin() + 60, h.whole.begin());
  if (h.digest != kDigestSha256) return IndexFault::kDigest;
  if (h.block_size == 0 || h.block_size > kMaxIndexBlock) return IndexFault::kBlockSize;
  if (h.segment_blocks == 0 || h.segment_bytes() > kMaxSegmentBytes) return IndexFault::kSegment;
  if (h.file_size > kMaxFileSize) return IndexFault::kFileSize;
  std::uint64_t expected = 0;
  if (!expected_length(h, expected) || expected != length) return IndexFault::kLength;
  header = h;
  return IndexFault::kNone;
}

std::array<char, 64> to_hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::array<char, 64> hex{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return hex;
}

bool parse_hex_digest(const char* text, Sha256Digest& digest) {
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (std::strlen(text) != 64) return false;
  Sha256Digest out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = nibble(text[2 * i]);
    const int lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  digest = out;
  return true;
}

}  // namespace tald
