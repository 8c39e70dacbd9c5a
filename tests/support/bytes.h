// Building file images byte by byte in tests.
#ifndef TALD_TESTS_SUPPORT_BYTES_H_
#define TALD_TESTS_SUPPORT_BYTES_H_

#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include "checksum/crc32.h"

namespace tald::testing {

inline std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}

inline std::string le64(std::uint64_t v) {
  return le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32));
}

inline std::string random_bytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

inline std::uint32_t crc_of(const std::string& bytes) {
  crc32_init_table();
  return crc32_block(0, bytes.data(), bytes.size());
}

// The checksum file that -c writes for data with blocks of block_size bytes.
inline std::string checksum_image(const std::string& data, std::uint32_t block_size) {
  std::string image = "TALCHK" + le32(static_cast<std::uint32_t>(data.size())) + le32(block_size);
  for (std::size_t pos = 0; pos < data.size(); pos += block_size) {
    image += le32(crc_of(data.substr(pos, block_size)));
  }
  return image;
}

// block with the byte at damage_at changed and four bytes from fix_at on
// chosen so that its CRC-32 stays that of block: damage no CRC can see. CRC
// is linear over GF(2), so the 32 bits at fix_at, each flipped alone, span
// every change of the CRC; the right few of them undo the damage's.
inline std::string with_same_crc(const std::string& block, std::size_t damage_at,
                                 std::size_t fix_at) {
  std::string forged = block;
  forged[damage_at] = static_cast<char>(forged[damage_at] ^ 0x5A);
  const std::uint32_t base = crc_of(forged);
  std::uint32_t target = base ^ crc_of(block);
  // (effect, bits) pairs reduced to a basis, highest bit first.
  std::pair<std::uint32_t, std::uint32_t> basis[32] = {};
  for (std::uint32_t bit = 0; bit < 32; ++bit) {
    std::string flipped = forged;
    flipped[fix_at + bit / 8] = static_cast<char>(flipped[fix_at + bit / 8] ^ (1 << bit % 8));
    std::uint32_t effect = crc_of(flipped) ^ base;
    std::uint32_t bits = 1u << bit;
    for (int top = 31; top >= 0 && effect != 0; --top) {
      if ((effect >> top & 1) == 0) continue;
      if (basis[top].first == 0) {
        basis[top] = {effect, bits};
        break;
      }
      effect ^= basis[top].first;
      bits ^= basis[top].second;
    }
  }
  std::uint32_t chosen = 0;
  for (int top = 31; top >= 0; --top) {
    if ((target >> top & 1) != 0 && basis[top].first != 0) {
      target ^= basis[top].first;
      chosen ^= basis[top].second;
    }
  }
  for (std::uint32_t bit = 0; bit < 32; ++bit) {
    if ((chosen >> bit & 1) != 0) {
      forged[fix_at + bit / 8] = static_cast<char>(forged[fix_at + bit / 8] ^ (1 << bit % 8));
    }
  }
  return forged;
}

}  // namespace tald::testing

#endif  // TALD_TESTS_SUPPORT_BYTES_H_
