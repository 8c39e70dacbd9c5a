#ifndef TALD_PLATFORM_TRUNCATE_H_
#define TALD_PLATFORM_TRUNCATE_H_

#include <cstdint>

namespace tald {

// Sets the length of the file open for writing on fd. Returns 0, or -1 with
// errno set: EBADF when fd is not an open file.
int truncate_open_file(int fd, std::uint64_t length);

}  // namespace tald

#endif  // TALD_PLATFORM_TRUNCATE_H_
