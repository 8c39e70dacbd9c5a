// Two lists of block checksums, read in step from two files, compared
// block by block: the part a comparison of two checksum files and one of
// two tree checksum files share.
#ifndef TALD_INSPECT_BLOCK_COMPARE_H_
#define TALD_INSPECT_BLOCK_COMPARE_H_

#include <array>
#include <cstdint>
#include <functional>

#include "inspect/input.h"

namespace tald::inspect {

struct ListSide {
  std::uint64_t file_size;
  std::uint64_t entries;  // checksums in the list: the blocks of file_size
};

struct ListCompare {
  enum Outcome {
    kDone,
    kFailed,  // a read failed; reported
    kShort    // in[side] ended `at` bytes into its list; not reported
  } outcome = kDone;
  int side = 0;
  std::uint64_t at = 0;
};

// Reads both lists from where in[0] and in[1] stand and calls differs(block)
// for each block whose checksums differ, or whose length differs, or that
// only the longer file has, in rising order.
ListCompare compare_checksum_lists(Input (&in)[2], const std::array<ListSide, 2>& sides,
                                   std::uint32_t block_size,
                                   const std::function<void(std::uint64_t)>& differs);

}  // namespace tald::inspect

#endif  // TALD_INSPECT_BLOCK_COMPARE_H_
