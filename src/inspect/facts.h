// What tald-inspect learns of its files, handed to a Report as it is
// learnt: the files are read once, front to back, and rows go out as they
// are found, so memory stays the same whatever their size.
#ifndef TALD_INSPECT_FACTS_H_
#define TALD_INSPECT_FACTS_H_

#include <cstdint>
#include <string>

#include "common/header.h"

namespace tald::inspect {

// How a checksum file's entry list measures up to its header.
struct ChecksumShape {
  std::uint64_t entries = 0;           // whole entries present
  std::uint64_t trailing_bytes = 0;    // of an entry cut short: 0 to 3
  std::uint64_t expected_entries = 0;  // ceil(file_size / block_size)
  std::uint64_t header_size = 0;

  // The shape of a checksum file with `rest` bytes after its header.
  static ChecksumShape of(const FileHeader& header, std::uint64_t rest);
  bool well_formed() const { return trailing_bytes == 0 && entries == expected_entries; }
  // What is wrong, in words; empty when well formed.
  std::string fault() const;
};

struct ChecksumFacts {
  const char* path;
  FileHeader header;
  ChecksumShape shape;
};

// A packet of a patch, or a range of differing blocks: bytes [start, start
// + length) of the file. `present` is how many of a packet's data bytes
// the patch holds (fewer only when it is cut short); a range has them all.
struct Row {
  std::uint64_t index;  // from 1
  std::uint64_t start;
  std::uint64_t length;
  std::uint64_t present;
  std::uint64_t end() const { return start + length; }
};

struct PatchSummary {
  std::uint64_t packets = 0;
  std::uint64_t data_bytes = 0;  // present in the patch
  std::uint64_t faults = 0;      // packets breaking a rule, and a cut
  std::uint64_t fault_packet = 0;
  std::string first_fault;  // empty when well formed
};

struct ComparisonHead {
  const char* old_path;
  const char* new_path;
  std::uint32_t block_size;
  std::uint64_t old_size;
  std::uint64_t new_size;
  std::uint64_t old_entries;
  std::uint64_t new_entries;
};

struct ComparisonSummary {
  std::uint64_t blocks_compared = 0;
  std::uint64_t ranges = 0;
  std::uint64_t blocks = 0;  // that differ
  std::uint64_t bytes = 0;   // in those ranges
};

}  // namespace tald::inspect

#endif  // TALD_INSPECT_FACTS_H_
