#include "tree/tree_patch_reader.h"

#include <algorithm>
#include <cstring>

#include "common/le.h"

namespace tald {

namespace {

bool below(const std::string& path, const std::string& top) {
  return path.size() > top.size() && path[top.size()] == '/' && path.starts_with(top);
}

}  // namespace

TreePatchReader::TreePatchReader(InputFile& patch, std::uint64_t size,
                                 std::span<std::uint8_t> scratch)
    : patch_(patch), size_(size), scratch_(scratch) {}

bool TreePatchReader::fail(PatchFault fault) {
  if (fault_ == PatchFault::kNone) fault_ = patch_.error() != 0 ? PatchFault::kRead : fault;
  return false;
}

bool TreePatchReader::read(void* buf, std::size_t n, PatchFault short_fault) {
  if (fault_ != PatchFault::kNone) return false;
  if (size_ - pos_ < n) return fail(short_fault);
  if (!at_pos_ && !patch_.seek(pos_)) return fail(PatchFault::kRead);
  at_pos_ = true;
  if (patch_.read(buf, n) != n) return fail(short_fault);
  pos_ += n;
  return true;
}

bool TreePatchReader::read_le32(std::uint32_t& value, PatchFault short_fault) {
  std::uint8_t bytes[4];
  if (!read(bytes, sizeof bytes, short_fault)) return false;
  value = load_le32(bytes);
  return true;
}

bool TreePatchReader::read_le64(std::uint64_t& value, PatchFault short_fault) {
  std::uint8_t bytes[8];
  if (!read(bytes, sizeof bytes, short_fault)) return false;
  value = load_le64(bytes);
  return true;
}

bool TreePatchReader::read_name(std::string& name) {
  std::uint32_t length;
  if (!read_le32(length, PatchFault::kInvalid)) return false;
  if (length > kMaxTreeNameSize || length > size_ - pos_) return fail(PatchFault::kInvalid);
  name.resize(length);
  return read(name.data(), length, PatchFault::kInvalid);
}

bool TreePatchReader::read_header() {
  Magic magic;
  if (!read(magic.data(), magic.size(), PatchFault::kInvalid) ||
      !read_le32(block_size_, PatchFault::kInvalid) ||
      !read_le64(entries_left_, PatchFault::kInvalid)) {
    return false;
  }
  if (magic != kTreePatchMagic || block_size_ == 0) return fail(PatchFault::kInvalid);
  return true;
}

bool TreePatchReader::next_entry(TreeEntry& entry) {
  if (fault_ != PatchFault::kNone) return false;
  if (packets_left_ != 0) return fail(PatchFault::kInvalid);
  // The count and the entries present must agree: neither may be cut.
  if (entries_left_ == 0) {
    if (pos_ != size_) fail(PatchFault::kInvalid);
    return false;
  }
  if (pos_ == size_) return fail(PatchFault::kInvalid);
  --entries_left_;
  std::uint8_t kind;
  if (!read_name(entry.path) || !read(&kind, 1, PatchFault::kInvalid)) return false;
  if (!valid_tree_path(entry.path) ||
      (!previous_.empty() && compare_tree_paths(previous_, entry.path) >= 0) || kind < 1 ||
      kind > 4) {
    return fail(PatchFault::kInvalid);
  }
  entry.kind = static_cast<EntryKind>(kind);
  previous_ = entry.path;
  if (!leaf_.empty() && below(entry.path, leaf_)) {
    // What the good tree has below a file or link: nothing.
    if (entry.kind != EntryKind::kExtra) return fail(PatchFault::kInvalid);
  } else {
    leaf_.clear();
  }
  entry.mode = 0;
  entry.size = entry.packets = 0;
  entry.target.clear();
  switch (entry.kind) {
    case EntryKind::kFile:
      leaf_ = entry.path;
      if (!read_le32(entry.mode, PatchFault::kInvalid) ||
          !read_le64(entry.size, PatchFault::kInvalid) ||
          !read_le64(entry.packets, PatchFault::kInvalid)) {
        return false;
      }
      if (entry.size > kMaxEnd) return fail(PatchFault::kInvalid);
      file_size_ = entry.size;
      packets_left_ = entry.packets;
      written_to_ = 0;
      return true;
    case EntryKind::kDirectory:
      return read_le32(entry.mode, PatchFault::kInvalid);
    case EntryKind::kSymlink:
      leaf_ = entry.path;
      if (!read_name(entry.target)) return false;
      // No system makes a link with an empty target, or one holding a NUL.
      if (entry.target.empty() ||
          std::memchr(entry.target.data(), '\0', entry.target.size()) != nullptr) {
        return fail(PatchFault::kInvalid);
      }
      return true;
    case EntryKind::kExtra:
      return true;
  }
  return true;
}

bool TreePatchReader::next_packet(PatchPacket& packet) {
  if (fault_ != PatchFault::kNone || packets_left_ == 0) return false;
  std::uint8_t head[kMaxPacketHeadSize];
  // A patch that ends inside a head, as tald says of a wide patch.
  if (!read(head, packet_head_size(Form::kWide), PatchFault::kPacketSize)) return false;
  packet = decode_packet_head(Form::kWide, head);
  --packets_left_;
  // Packets lie in the good file, one after another, each starting a block;
  // a packet that overlaps, goes back or starts inside a block was not made
  // by tald.
  if (packet.length > size_ - pos_ || packet.offset < written_to_ || packet.offset > file_size_ ||
      packet.length > file_size_ - packet.offset || packet.offset % block_size_ != 0) {
    return fail(PatchFault::kPacketContent);
  }
  written_to_ = packet.offset + packet.length;
  return true;
}

void TreePatchReader::skip_data(std::uint64_t length) {
  pos_ += length;
  at_pos_ = length <= scratch_.size() &&
            patch_.read(scratch_.data(), static_cast<std::size_t>(length)) == length;
  if (patch_.error() != 0) fail(PatchFault::kRead);
}

}  // namespace tald
