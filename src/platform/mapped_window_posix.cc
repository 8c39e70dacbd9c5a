#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/interrupt_posix.h"
#include "platform/mapped_window.h"

namespace tald {

bool MappedWindow::map(std::FILE* stream, std::uint64_t offset, std::size_t length) {
  unmap();
  // Mappings start on a page boundary; the bytes before offset are skipped.
  static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t start = offset / page * page;
  const std::size_t lead = static_cast<std::size_t>(offset - start);
  int flags = MAP_PRIVATE;
#if defined(MAP_POPULATE) && !defined(TALD_WITHOUT_LINUX_EXTRAS)
  // One fault-free pass: the window is read in as it is mapped.
  flags |= MAP_POPULATE;
#endif
  void* p =
      ::mmap(nullptr, lead + length, PROT_READ, flags, fileno(stream), static_cast<off_t>(start));
  if (p == MAP_FAILED) return false;
  base_ = p;
  mapped_length_ = lead + length;
  data_ = static_cast<const std::uint8_t*>(p) + lead;
  length_ = length;
  offset_ = offset;
  set_mapped_window(base_, mapped_length_);
  return true;
}

void MappedWindow::unmap() {
  if (base_ == nullptr) return;
  clear_mapped_window();
  ::munmap(base_, mapped_length_);
  base_ = nullptr;
  data_ = nullptr;
  mapped_length_ = length_ = 0;
}

void advise_sequential(std::FILE* stream) {
#if defined(POSIX_FADV_SEQUENTIAL) && !defined(TALD_WITHOUT_LINUX_EXTRAS)
  ::posix_fadvise(fileno(stream), 0, 0, POSIX_FADV_SEQUENTIAL);
#else
  (void)stream;
#endif
}

}  // namespace tald
