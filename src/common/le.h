// Little-endian integers, the only integers in tald's file formats.
#ifndef TALD_COMMON_LE_H_
#define TALD_COMMON_LE_H_

#include <cstdint>
#include <span>

namespace tald {

// Shifts only: correct on any host; gcc and clang compile each to one move.
inline void store_le32(std::span<std::uint8_t, 4> dst, std::uint32_t value) {
  dst[0] = static_cast<std::uint8_t>(value);
  dst[1] = static_cast<std::uint8_t>(value >> 8);
  dst[2] = static_cast<std::uint8_t>(value >> 16);
  dst[3] = static_cast<std::uint8_t>(value >> 24);
}

inline std::uint32_t load_le32(std::span<const std::uint8_t, 4> src) {
  return static_cast<std::uint32_t>(src[0]) | static_cast<std::uint32_t>(src[1]) << 8 |
         static_cast<std::uint32_t>(src[2]) << 16 | static_cast<std::uint32_t>(src[3]) << 24;
}

inline void store_le64(std::span<std::uint8_t, 8> dst, std::uint64_t value) {
  store_le32(dst.first<4>(), static_cast<std::uint32_t>(value));
  store_le32(dst.last<4>(), static_cast<std::uint32_t>(value >> 32));
}

inline std::uint64_t load_le64(std::span<const std::uint8_t, 8> src) {
  return load_le32(src.first<4>()) | std::uint64_t{load_le32(src.last<4>())} << 32;
}

}  // namespace tald

#endif  // TALD_COMMON_LE_H_
