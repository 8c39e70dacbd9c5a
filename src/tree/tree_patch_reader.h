// Reading a tree patch (tree/tree_format.h) front to back and holding it to
// its format on the way: whatever it yields is safe to act on.
#ifndef TALD_TREE_TREE_PATCH_READER_H_
#define TALD_TREE_TREE_PATCH_READER_H_

#include <cstdint>
#include <span>
#include <string>

#include "common/file.h"
#include "common/header.h"
#include "patch/in_place.h"
#include "tree/tree_format.h"

namespace tald {

// Longer than any path or link target a system takes, and so a bound on
// what a damaged length can make the reader allocate.
inline constexpr std::uint32_t kMaxTreeNameSize = std::uint32_t{1} << 20;

struct TreeEntry {
  std::string path;
  EntryKind kind = EntryKind::kExtra;
  std::uint32_t mode = 0;     // of a file or directory
  std::uint64_t size = 0;     // of a file: the good copy's
  std::uint64_t packets = 0;  // of a file
  std::string target;         // of a symlink
};

class TreePatchReader {
 public:
  // patch stands at its start and is `size` bytes long; reads never go past
  // that. Packet data that fits in scratch is read over rather than sought
  // over, which keeps the stream's buffer.
  TreePatchReader(InputFile& patch, std::uint64_t size, std::span<std::uint8_t> scratch);

  // The header. False at a fault.
  bool read_header();
  std::uint32_t block_size() const { return block_size_; }

  // The next entry's head, up to its packets. False after the last entry
  // or at a fault. REQUIRES: every packet of the entry before was read.
  bool next_entry(TreeEntry& entry);

  // The head of the current file's next packet, checked against the file's
  // size and the packets before it. False after its last packet or at a
  // fault. The data follows: skip_data() or read it from the stream and
  // call data_read().
  bool next_packet(PatchPacket& packet);
  void skip_data(std::uint64_t length);
  void data_read(std::uint64_t length) { pos_ += length; }

  // kNone while the patch holds to its format.
  PatchFault fault() const { return fault_; }
  std::uint64_t position() const { return pos_; }

 private:
  bool read(void* buf, std::size_t n, PatchFault short_fault);
  bool read_le32(std::uint32_t& value, PatchFault short_fault);
  bool read_le64(std::uint64_t& value, PatchFault short_fault);
  bool read_name(std::string& name);
  bool fail(PatchFault fault);

  InputFile& patch_;
  std::uint64_t size_;
  std::span<std::uint8_t> scratch_;
  std::uint64_t pos_ = 0;
  bool at_pos_ = true;  // the stream stands at pos_
  PatchFault fault_ = PatchFault::kNone;
  std::uint32_t block_size_ = 0;
  std::uint64_t entries_left_ = 0;
  std::string previous_;  // the last entry's path
  // The last file or symlink: nothing but extras may lie below it.
  std::string leaf_;
  std::uint64_t file_size_ = 0;     // of the current file
  std::uint64_t packets_left_ = 0;  // of the current file
  std::uint64_t written_to_ = 0;    // by its packets so far
};

}  // namespace tald

#endif  // TALD_TREE_TREE_PATCH_READER_H_
