// Where a sparse file keeps its data, so that its holes need not be read.
#ifndef TALD_PLATFORM_HOLES_H_
#define TALD_PLATFORM_HOLES_H_

#include <cstdint>
#include <cstdio>

namespace tald {

// Bytes [start, end) of a file hold data; what lies before start, back to
// where the search began, is a hole and reads as zeros.
struct DataExtent {
  std::uint64_t start;
  std::uint64_t end;
};

// The first stretch of data at or after `from` in the regular file of `size`
// bytes open on stream: {size, size} when only a hole is left. Where the
// system cannot tell, everything from `from` on counts as data. Moves the
// descriptor's position, which mapped reading does not use.
DataExtent next_data(std::FILE* stream, std::uint64_t from, std::uint64_t size);
// The same for the file open on the descriptor fd.
DataExtent next_data(int fd, std::uint64_t from, std::uint64_t size);

}  // namespace tald

#endif  // TALD_PLATFORM_HOLES_H_
