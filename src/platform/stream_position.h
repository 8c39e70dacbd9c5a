// 64-bit positions in buffered streams, whatever the width of long.
#ifndef TALD_PLATFORM_STREAM_POSITION_H_
#define TALD_PLATFORM_STREAM_POSITION_H_

#include <cstdint>
#include <cstdio>

namespace tald {

// Moves stream to byte `offset` from its start. False (errno set) on failure.
bool seek_stream(std::FILE* stream, std::uint64_t offset);

// The position of stream, or -1 (errno set) on failure.
std::int64_t tell_stream(std::FILE* stream);

}  // namespace tald

#endif  // TALD_PLATFORM_STREAM_POSITION_H_
