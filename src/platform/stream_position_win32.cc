#include "platform/stream_position.h"

namespace tald {

// long is 32 bits on Windows: fseek would stop at 2 GiB.
bool seek_stream(std::FILE* stream, std::uint64_t offset) {
  return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
}

std::int64_t tell_stream(std::FILE* stream) { return _ftelli64(stream); }

}  // namespace tald
