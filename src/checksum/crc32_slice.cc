// Slicing-by-16: the portable fast path (Kounavis and Berry, "Novel Table
// Lookup-Based Algorithms for High-Performance CRC Generation", IEEE Trans.
// Computers 57(11), 2008, slicing-by-8, widened to 16 bytes).
//
// Table k maps a byte to the remainder of that byte followed by k zero bytes.
// A CRC is linear, so the register after 16 bytes is the exclusive-or of the
// contributions of each byte, each looked up independently: sixteen loads
// that the CPU can issue in parallel instead of a chain of sixteen dependent
// steps. The tables are built at compile time, so this kernel never depends
// on crc32_init_table() having run.
#include <array>
#include <cstddef>
#include <cstdint>

#include "checksum/crc32.h"

namespace tald {
namespace crc32_internal {
namespace {

constexpr int kSlices = 16;

using SliceTables = std::array<std::array<std::uint32_t, 256>, kSlices>;

constexpr SliceTables make_slice_tables() {
  SliceTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t a = i;
    for (int bit = 0; bit < 8; ++bit) a = (a >> 1) ^ ((a & 1) ? CRC32_POLYNOMIAL : 0);
    t[0][i] = a;
  }
  for (int k = 1; k < kSlices; ++k) {
    for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

constexpr SliceTables kTables = make_slice_tables();

// Little-endian on any host; compilers fold the shifts into one load.
inline std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

// The lookups for the four bytes of v in tables `table` down to `table` - 3.
inline std::uint32_t slice4(std::uint32_t v, int table) {
  return kTables[table][v & 0xFF] ^ kTables[table - 1][(v >> 8) & 0xFF] ^
         kTables[table - 2][(v >> 16) & 0xFF] ^ kTables[table - 3][v >> 24];
}

}  // namespace

std::uint32_t crc32_slice16(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
  std::uint32_t c = ~crc;
  while (length >= 16) {
    // Only the first four bytes meet the register, so only their lookups
    // wait for the previous iteration; the other twelve run ahead.
    const std::uint32_t ahead = slice4(load_le32(data + 4), 11) ^ slice4(load_le32(data + 8), 7) ^
                                slice4(load_le32(data + 12), 3);
    c = slice4(load_le32(data) ^ c, 15) ^ ahead;
    data += 16;
    length -= 16;
  }
  if (length >= 8) {
    c = slice4(load_le32(data) ^ c, 7) ^ slice4(load_le32(data + 4), 3);
    data += 8;
    length -= 8;
  }
  for (std::size_t i = 0; i < length; ++i) c = (c >> 8) ^ kTables[0][(c ^ data[i]) & 0xFF];
  return ~c;
}

}  // namespace crc32_internal
}  // namespace tald
