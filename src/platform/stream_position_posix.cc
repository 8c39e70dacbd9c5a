#include <sys/types.h>

#include "platform/stream_position.h"

namespace tald {

bool seek_stream(std::FILE* stream, std::uint64_t offset) {
  return ::fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::int64_t tell_stream(std::FILE* stream) { return ::ftello(stream); }

}  // namespace tald
