#include <algorithm>

#include "platform/holes.h"

namespace tald {

// Sparse files are read whole here.
DataExtent next_data(std::FILE*, std::uint64_t from, std::uint64_t size) {
  return {std::min(from, size), size};
}

DataExtent next_data(int, std::uint64_t from, std::uint64_t size) {
  return {std::min(from, size), size};
}

}  // namespace tald
