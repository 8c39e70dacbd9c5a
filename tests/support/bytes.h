// Building file images byte by byte in tests.
#ifndef TALD_TESTS_SUPPORT_BYTES_H_
#define TALD_TESTS_SUPPORT_BYTES_H_

#include <cstdint>
#include <random>
#include <string>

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

}  // namespace tald::testing

#endif  // TALD_TESTS_SUPPORT_BYTES_H_
