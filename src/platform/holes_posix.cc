#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/holes.h"

namespace tald {

DataExtent next_data(std::FILE* stream, std::uint64_t from, std::uint64_t size) {
  return next_data(fileno(stream), from, size);
}

DataExtent next_data(int fd, std::uint64_t from, std::uint64_t size) {
  if (from >= size) return {size, size};
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
  const off_t data = ::lseek(fd, static_cast<off_t>(from), SEEK_DATA);
  if (data < 0) {
    // ENXIO: no data from here to the end. Anything else (a file system
    // that cannot say) leaves the file to be read.
    return errno == ENXIO ? DataExtent{size, size} : DataExtent{from, size};
  }
  const off_t hole = ::lseek(fd, data, SEEK_HOLE);
  const std::uint64_t start = std::min<std::uint64_t>(static_cast<std::uint64_t>(data), size);
  const std::uint64_t end =
      hole < 0 ? size : std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), size);
  return {start, std::max(start, end)};
#else
  (void)fd;
  return {from, size};
#endif
}

}  // namespace tald
