#include <unistd.h>

#include "platform/truncate.h"

namespace tald {

int truncate_open_file(int fd, std::uint64_t length) {
  return ::ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : -1;
}

}  // namespace tald
