/*
 * Holds what both tree formats share: the walk's path order, the path check, and the writers of
 * the header and of each entry's head. Both the checksum writer and the patch maker use these
 * writers, and the reader relies on the same order and check.
 */
#include "tree/tree_format.h"

#include <algorithm>

#include "common/file.h"

namespace tald {

int compare_tree_paths(std::string_view a, std::string_view b) {
  // '/' ranks below every byte a name can hold, so "a" < "a/b" < "a b".
  const auto rank = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return rank(a[i]) - rank(b[i]);
  }
  // When one path is a prefix of the other, the shorter sorts first.
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool valid_tree_path(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // An empty part catches a leading, trailing or doubled '/', as in "a//b".
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) {
      return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

void write_tree_header(OutputFile& out, const Magic& magic, std::uint32_t block_size,
                       std::uint64_t entries) {
  out.write(magic.data(), magic.size());
  out.write_le32(block_size);
  out.write_le64(entries);
}

void write_entry_head(OutputFile& out, std::string_view path, EntryKind kind) {
  // Lengths above kMaxTreePath are rejected when the file is read back.
  out.write_le32(static_cast<std::uint32_t>(path.size()));
  out.write(path.data(), path.size());
  const auto byte = static_cast<std::uint8_t>(kind);
  out.write(&byte, 1);
}

}  // namespace tald
