// A read-only view of part of a regular file, so that its bytes can be
// checksummed straight from the page cache without a copy.
#ifndef TALD_PLATFORM_MAPPED_WINDOW_H_
#define TALD_PLATFORM_MAPPED_WINDOW_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>

namespace tald {

class MappedWindow {
 public:
  MappedWindow() = default;
  ~MappedWindow() { unmap(); }
  MappedWindow(const MappedWindow&) = delete;
  MappedWindow& operator=(const MappedWindow&) = delete;

  // Views bytes [offset, offset + length) of the file open on stream in
  // place of any earlier view. False (errno set) when it cannot be mapped.
  // REQUIRES: length > 0.
  bool map(std::FILE* stream, std::uint64_t offset, std::size_t length);
  void unmap();

  // The viewed bytes; empty when nothing is mapped.
  std::span<const std::uint8_t> bytes() const { return {data_, length_}; }
  std::uint64_t offset() const { return offset_; }

 private:
  void* base_ = nullptr;
  std::size_t mapped_length_ = 0;
  const std::uint8_t* data_ = nullptr;
  std::size_t length_ = 0;
  std::uint64_t offset_ = 0;
};

// Tells the system that the file open on stream will be read once, front to
// back, so that it reads ahead further.
void advise_sequential(std::FILE* stream);

}  // namespace tald

#endif  // TALD_PLATFORM_MAPPED_WINDOW_H_
