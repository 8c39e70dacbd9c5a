// The 14-byte header that both file formats begin with: a six-byte magic,
// then file_size and block_size, little-endian, with no padding.
#ifndef TALD_COMMON_HEADER_H_
#define TALD_COMMON_HEADER_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "common/le32.h"

namespace tald {

inline constexpr std::size_t kMagicSize = 6;
inline constexpr std::size_t kHeaderSize = 14;
inline constexpr std::size_t kFileSizeOffset = 6;
inline constexpr std::size_t kBlockSizeOffset = 10;

using Magic = std::array<char, kMagicSize>;
using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;

struct FileHeader {
  Magic magic;
  std::uint32_t file_size;
  std::uint32_t block_size;

  HeaderBytes encode() const {
    HeaderBytes bytes;
    std::memcpy(bytes.data(), magic.data(), kMagicSize);
    store_le32(std::span(bytes).subspan<kFileSizeOffset, 4>(), file_size);
    store_le32(std::span(bytes).subspan<kBlockSizeOffset, 4>(), block_size);
    return bytes;
  }

  // The header in bytes, if they begin with magic.
  static std::optional<FileHeader> decode(const HeaderBytes& bytes, const Magic& magic) {
    if (std::memcmp(bytes.data(), magic.data(), kMagicSize) != 0) return std::nullopt;
    return FileHeader{magic, load_le32(std::span(bytes).subspan<kFileSizeOffset, 4>()),
                      load_le32(std::span(bytes).subspan<kBlockSizeOffset, 4>())};
  }
};

}  // namespace tald

#endif  // TALD_COMMON_HEADER_H_
