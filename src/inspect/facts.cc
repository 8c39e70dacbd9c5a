#include "inspect/facts.h"

#include "inspect/format.h"

namespace tald::inspect {

ChecksumShape ChecksumShape::of(const FileHeader& header, std::uint64_t rest) {
  ChecksumShape shape;
  shape.header_size = header.size();
  shape.entries = rest / 4;
  shape.trailing_bytes = rest % 4;
  shape.expected_entries =
      (std::uint64_t{header.file_size} + header.block_size - 1) / header.block_size;
  return shape;
}

std::string ChecksumShape::fault() const {
  if (trailing_bytes != 0) {
    return "ends " + count(trailing_bytes, "byte", "bytes") + " into entry " +
           grouped(entries + 1) + ", at byte " +
           grouped(header_size + entries * 4 + trailing_bytes);
  }
  if (entries < expected_entries) {
    return count(expected_entries - entries, "entry", "entries") + " short";
  }
  if (entries > expected_entries) {
    return count(entries - expected_entries, "entry", "entries") + " too many";
  }
  return "";
}

}  // namespace tald::inspect
