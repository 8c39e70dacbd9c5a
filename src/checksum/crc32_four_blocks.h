// The loop shared by the crc32_blocks kernels that checksum four blocks at
// once. Include only from a kernel file, and call it from a flattened
// kernel ([[gnu::flatten]]): the four-block function carries the kernel's
// instruction set, so it inlines through this loop only there.
#ifndef TALD_CHECKSUM_CRC32_FOUR_BLOCKS_H_
#define TALD_CHECKSUM_CRC32_FOUR_BLOCKS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tald {
namespace crc32_internal {
namespace {

// Writes the CRCs of four blocks of n bytes each to out[0, 4).
using FourBlocksFn = void (*)(const std::uint8_t* const block[4], std::size_t n,
                              std::uint32_t out[4]);

// crc32_blocks through kFour, four blocks at a time. One to three left at
// the end come with spare lanes that repeat the first of them.
template <FourBlocksFn kFour>
inline void four_blocks_at_a_time(const std::uint8_t* data, std::size_t block_size,
                                  std::size_t count, std::uint32_t* out) {
  std::uint32_t spare[4];
  for (std::size_t i = 0; i < count; i += 4) {
    const std::size_t n = count - i < 4 ? count - i : 4;
    const std::uint8_t* const block[4] = {data, data + (n > 1 ? block_size : 0),
                                          data + (n > 2 ? 2 * block_size : 0),
                                          data + (n > 3 ? 3 * block_size : 0)};
    kFour(block, block_size, n == 4 ? out + i : spare);
    if (n < 4) std::memcpy(out + i, spare, n * sizeof spare[0]);
    data += 4 * block_size;
  }
}

}  // namespace
}  // namespace crc32_internal
}  // namespace tald

#endif  // TALD_CHECKSUM_CRC32_FOUR_BLOCKS_H_
