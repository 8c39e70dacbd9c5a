// Opening a stream by a name given in UTF-8, whatever the system's own
// encoding of names.
#ifndef TALD_PLATFORM_OPEN_FILE_H_
#define TALD_PLATFORM_OPEN_FILE_H_

#include <cstdio>

namespace tald {

// std::fopen, with path in UTF-8. Null (errno set) on failure.
std::FILE* open_file(const char* path, const char* mode);

// std::remove, with path in UTF-8. False (errno set) on failure.
bool remove_file(const char* path);

}  // namespace tald

#endif  // TALD_PLATFORM_OPEN_FILE_H_
