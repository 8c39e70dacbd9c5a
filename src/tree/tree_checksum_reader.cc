/*
 * Reads a tree checksum file in order and rejects anything a walk could not have written. start
 * checks the magic, which also sets whether modes are present, then reads the block size and the
 * entry count. next reads one entry at a time. It checks the path, its strict walk order against
 * the previous path, and that its parent is the innermost open directory, then reads the payload
 * for its kind. Open directories are kept only as prefix lengths of the previous path.
 */
#include "tree/tree_checksum_reader.h"

#include <algorithm>
#include <array>

#include "common/le.h"

namespace tald {

namespace {

// The directory that holds path: "" at the top.
std::string_view parent_of(std::string_view path) {
  // "a/b/c" gives "a/b"; "a" gives "".
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

bool holds(std::string_view directory, std::string_view path) {
  // "a" holds "a/b" but not "ab" or "a" itself.
  return path.size() > directory.size() && path.starts_with(directory) &&
         path[directory.size()] == '/';
}

}  // namespace

bool TreeChecksumReader::fail() {
  // A read that failed is the reader's to report, not the file's.
  if (in_.error() == 0) invalid_ = true;
  // Always false, so that callers can write "return fail()".
  return false;
}

bool TreeChecksumReader::start() {
  std::array<std::uint8_t, kTreeHeaderSize> header;
  if (in_.read(header.data(), header.size()) != header.size()) return fail();
  const auto starts_with = [&](const Magic& magic) {
    return std::equal(magic.begin(), magic.end(), header.begin());
  };
  modes_ = starts_with(kTreeChecksumModesMagic);
  if (!modes_ && !starts_with(kTreeChecksumMagic)) return fail();
  block_size_ = load_le32(std::span(header).subspan<kMagicSize, 4>());
  left_ = load_le64(std::span(header).subspan<kTreeCountOffset, 8>());
  // True for a nonzero block size; for 0, fail() marks the file invalid.
  return block_size_ != 0 || fail();
}

bool TreeChecksumReader::read_string(std::string& text) {
  std::uint32_t length;
  // The length is checked before resize, so a damaged length cannot ask for a huge string.
  if (!in_.read_le32(length) || length > kMaxTreePath) return false;
  text.resize(length);
  return in_.read(text.data(), length) == length;
}

bool TreeChecksumReader::next(StoredEntry& entry) {
  if (invalid_ || in_.error() != 0) return false;
  if (left_ == 0) {
    std::uint8_t more;
    // With the count used up, one more byte means trailing data and an invalid file; a clean end
    // returns false without marking it.
    return in_.read(&more, 1) == 1 ? fail() : false;
  }
  --left_;
  std::uint8_t kind;
  if (!read_string(entry.path) || in_.read(&kind, 1) != 1) return fail();
  // previous_ starts empty, and any valid path sorts after it; ">= 0" also rejects duplicates.
  if (!valid_tree_path(entry.path) || compare_tree_paths(previous_, entry.path) >= 0) return fail();
  // Each directory above is the start of the previous entry's path.
  const auto directory = [&](std::size_t length) {
    return std::string_view(previous_).substr(0, length);
  };
  // Previous "a/b/c" with open directories "a" and "a/b", then new "a/d": "a/b" is popped, "a"
  // stays and matches the parent.
  while (!directories_.empty() && !holds(directory(directories_.back()), entry.path)) {
    directories_.pop_back();
  }
  const std::string_view parent = parent_of(entry.path);
  // An entry under a directory never listed fails here.
  if (parent != (directories_.empty() ? std::string_view() : directory(directories_.back()))) {
    return fail();
  }
  // Unknown kind bytes are caught by the default case below.
  entry.kind = static_cast<EntryKind>(kind);
  entry.mode = 0;
  entry.size = 0;
  entry.target.clear();
  const bool with_mode = entry.kind == EntryKind::kFile || entry.kind == EntryKind::kDirectory;
  if (modes_ && with_mode && !in_.read_le32(entry.mode)) return fail();
  switch (entry.kind) {
    case EntryKind::kFile: {
      std::uint8_t size[8];
      if (in_.read(size, sizeof size) != sizeof size) return fail();
      entry.size = load_le64(size);
      break;
    }
    case EntryKind::kDirectory:
      // Only the length is kept: later paths below this directory start with it, so previous_
      // still holds it.
      directories_.push_back(entry.path.size());
      break;
    case EntryKind::kSymlink:
      if (!read_string(entry.target) || entry.target.empty() ||
          entry.target.find('\0') != std::string::npos) {
        return fail();
      }
      break;
    default:
      return fail();
  }
  previous_ = entry.path;
  return true;
}

}  // namespace tald
