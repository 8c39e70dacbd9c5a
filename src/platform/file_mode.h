// A file's permission bits.
#ifndef TALD_PLATFORM_FILE_MODE_H_
#define TALD_PLATFORM_FILE_MODE_H_

#include <cstdint>
#include <cstdio>

namespace tald {

// Sets the permission bits of the file open on stream to exactly mode.
// False (errno set) on failure; true and nothing more on Windows.
bool set_file_mode(std::FILE* stream, std::uint32_t mode);

}  // namespace tald

#endif  // TALD_PLATFORM_FILE_MODE_H_
