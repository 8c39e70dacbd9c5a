#include <cerrno>

#include "platform/mapped_window.h"

namespace tald {

// Inputs are read through a buffer: a mapped file cannot be cut short on
// Windows, but the mapping would also keep other processes from cutting it.
bool MappedWindow::map(std::FILE*, std::uint64_t, std::size_t) {
  errno = ENOSYS;
  return false;
}

void MappedWindow::unmap() {}

void advise_sequential(std::FILE*) {}

}  // namespace tald
