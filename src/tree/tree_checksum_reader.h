// Reads a tree checksum file front to back, an entry at a time, and holds
// it to what a walk can have written: valid paths in walk order, each below
// a directory listed before it, known kinds, and exactly as many entries as
// the header says. Only the directories above the current entry are held.
#ifndef TALD_TREE_TREE_CHECKSUM_READER_H_
#define TALD_TREE_TREE_CHECKSUM_READER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/file.h"
#include "tree/tree_format.h"

namespace tald {

struct StoredEntry {
  std::string path;
  EntryKind kind = EntryKind::kFile;
  std::uint32_t mode = 0;  // of a file or directory, where has_modes()
  std::uint64_t size = 0;  // of a file
  std::string target;      // of a symlink
};

class TreeChecksumReader {
 public:
  // in must outlive the reader.
  explicit TreeChecksumReader(InputFile& in) : in_(in) {}

  // Reads the header. False when it is cut short, is not one, or records
  // blocks of 0 bytes (invalid()), or when a read failed (in.error()).
  bool start();

  std::uint32_t block_size() const { return block_size_; }
  // Whether entries carry permission bits (TALTRM).
  bool has_modes() const { return modes_; }

  // The next entry. A file's checksums follow it in the stream: the caller
  // reads them all, blocks_of(entry) of them, before asking for the next.
  // False at the end of a whole file, or as start() says; a file that goes
  // on past its last entry is invalid.
  bool next(StoredEntry& entry);

  // The checksums a file entry holds.
  std::uint64_t blocks_of(const StoredEntry& entry) const {
    return entry.size / block_size_ + (entry.size % block_size_ != 0 ? 1 : 0);
  }

  bool invalid() const { return invalid_; }

 private:
  bool fail();
  bool read_string(std::string& text);

  InputFile& in_;
  std::uint32_t block_size_ = 0;
  bool modes_ = false;
  std::uint64_t left_ = 0;  // entries not yet read
  bool invalid_ = false;
  std::string previous_;
  // The lengths of the directories above the current entry, outermost
  // first: each path is the start of the previous entry's, and keeping
  // them whole would cost the square of the depth.
  std::vector<std::size_t> directories_;
};

}  // namespace tald

#endif  // TALD_TREE_TREE_CHECKSUM_READER_H_
