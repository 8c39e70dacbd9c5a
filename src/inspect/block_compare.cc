#include "inspect/block_compare.h"

#include <algorithm>
#include <cstring>

namespace tald::inspect {

namespace {

// Entries read from each file at a time: reads this large cost what cmp's
// do, and equal stretches are passed over with one memcmp.
constexpr std::size_t kChunkEntries = std::size_t{64} << 10;

std::uint64_t block_length(const ListSide& side, std::uint32_t block_size, std::uint64_t block) {
  return std::min<std::uint64_t>(block_size, side.file_size - block * block_size);
}

}  // namespace

ListCompare compare_checksum_lists(Input (&in)[2], const std::array<ListSide, 2>& sides,
                                   std::uint32_t block_size,
                                   const std::function<void(std::uint64_t)>& differs) {
  const std::uint64_t common = std::min(sides[0].entries, sides[1].entries);
  const std::uint64_t all = std::max(sides[0].entries, sides[1].entries);
  // Only the last block both files have can differ in length between them;
  // then it differs, whatever its checksums say.
  const std::uint64_t resized =
      common > 0 && block_length(sides[0], block_size, common - 1) !=
                        block_length(sides[1], block_size, common - 1)
          ? common - 1
          : UINT64_MAX;

  // Static: memory that is always there cannot fail.
  static std::uint8_t buffers[2][kChunkEntries * 4];

  for (std::uint64_t first = 0; first < all; first += kChunkEntries) {
    const std::uint64_t last = std::min<std::uint64_t>(all, first + kChunkEntries);
    std::uint64_t have[2];
    for (int side = 0; side < 2; ++side) {
      have[side] = sides[side].entries > first ? std::min(last, sides[side].entries) - first : 0;
      const std::size_t want = static_cast<std::size_t>(have[side] * 4);
      const std::size_t got = in[side].read(buffers[side], want);
      if (in[side].error() != 0) {
        in[side].report_error();
        return {ListCompare::kFailed};
      }
      if (got < want) return {ListCompare::kShort, side, first * 4 + got};
    }
    const std::uint64_t both = std::min(have[0], have[1]);
    const bool holds_resized = resized >= first && resized < first + both;
    if (holds_resized || std::memcmp(buffers[0], buffers[1], both * 4) != 0) {
      for (std::uint64_t i = 0; i < both; ++i) {
        if (std::memcmp(buffers[0] + i * 4, buffers[1] + i * 4, 4) != 0 || first + i == resized) {
          differs(first + i);
        }
      }
    }
    // Blocks only the longer file has.
    for (std::uint64_t block = first + both; block < last; ++block) differs(block);
  }
  return {};
}

}  // namespace tald::inspect
