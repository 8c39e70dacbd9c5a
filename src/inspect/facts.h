// What tald-inspect learns of its files, handed to a Report as it is
// learnt: the files are read once, front to back, and rows go out as they
// are found, so memory stays the same whatever their size.
#ifndef TALD_INSPECT_FACTS_H_
#define TALD_INSPECT_FACTS_H_

#include <cstdint>
#include <string>

#include "common/header.h"
#include "tree/tree_format.h"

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

// An index of a good copy, its fields as they stand, whether or not a
// reader would take them.
struct IndexFacts {
  const char* path;
  std::uint16_t version;
  std::uint64_t file_size;
  std::uint32_t block_size;
  std::uint32_t segment_blocks;
  std::uint32_t digest;
  std::string whole;        // hexadecimal
  std::uint64_t blocks;     // of the good copy, where the header allows a count
  std::uint64_t segments;
  std::uint64_t length;     // of the index
  std::uint64_t expected;   // what the header implies; 0 when it implies nothing
  std::string fault;        // empty when well formed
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

// A tree checksum file or tree patch, entry by entry.
struct TreeHead {
  const char* path;
  bool patch;
  bool modes;  // file and directory entries carry permission bits
  std::uint32_t block_size;
  std::uint64_t declared_entries;
};

struct TreeEntry {
  std::uint64_t index;  // from 1
  std::string path;
  EntryKind kind;
  std::uint32_t mode = 0;        // a file's or directory's, where they carry it
  std::uint64_t size = 0;        // a file's
  std::string target;            // a symlink's
  std::uint64_t packets = 0;     // a patch's file
  std::uint64_t data_bytes = 0;  // of those packets, present in the patch
};

struct TreeSummary {
  std::uint64_t entries = 0;
  std::uint64_t files = 0;
  std::uint64_t directories = 0;
  std::uint64_t symlinks = 0;
  std::uint64_t extras = 0;
  std::uint64_t file_bytes = 0;  // the files' sizes, summed
  std::uint64_t data_bytes = 0;  // a patch's good data
  std::uint64_t faults = 0;
  std::uint64_t fault_entry = 0;
  std::string first_fault;  // empty when well formed
};

// How an entry of one tree checksum file differs from the same path's in
// another.
struct TreeChange {
  enum What { kRemoved, kAdded, kKind, kTarget, kContent, kMode };
  What what;
  std::string path;
  EntryKind old_kind;
  EntryKind new_kind;
  std::string old_target, new_target;  // kTarget
  std::uint64_t old_size = 0, new_size = 0;
  std::uint64_t blocks = 0, ranges = 0, bytes = 0;  // kContent: what differs
  // kMode, and kContent whose bits changed too.
  bool mode_changed = false;
  std::uint32_t old_mode = 0, new_mode = 0;
};

struct TreeComparisonHead {
  const char* old_path;
  const char* new_path;
  bool modes;  // both carry permission bits, which are then compared
  std::uint32_t block_size;
  std::uint64_t old_entries;
  std::uint64_t new_entries;
};

struct TreeComparisonSummary {
  std::uint64_t paths = 0;  // in either file
  std::uint64_t changed = 0;
  std::uint64_t blocks = 0;  // that differ, in files on both sides
  std::uint64_t bytes = 0;
};

}  // namespace tald::inspect

#endif  // TALD_INSPECT_FACTS_H_
