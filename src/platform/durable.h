// Making written data survive a power cut before success is reported.
#ifndef TALD_PLATFORM_DURABLE_H_
#define TALD_PLATFORM_DURABLE_H_

#include <cstdio>

namespace tald {

// Puts the data of the file open on stream on its storage device. The
// caller flushes the stream first. Files with no storage of their own
// (pipes, character devices) need nothing. Returns 0, or the errno of the
// failure.
int make_durable(std::FILE* stream);

// The same for a directory's entries, after a file in it was renamed; best
// effort, since some file systems cannot sync a directory.
void make_directory_durable(const char* directory);

// The same for the directory that holds path, after a file was created
// there under that name.
void make_name_durable(const char* path);

}  // namespace tald

#endif  // TALD_PLATFORM_DURABLE_H_
