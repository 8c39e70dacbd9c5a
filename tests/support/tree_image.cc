#include "support/tree_image.h"

#include <cstdio>
#include <filesystem>

#include "support/bytes.h"
#include "support/temp_dir.h"

namespace tald::testing {

namespace fs = std::filesystem;

TreePatchEntry file_entry(const std::string& path, std::uint32_t mode, std::uint64_t size,
                          std::vector<Packet> packets) {
  return {path, 1, mode, size, std::move(packets), std::nullopt, ""};
}

TreePatchEntry new_file_entry(const std::string& path, std::uint32_t mode,
                              const std::string& contents) {
  std::vector<Packet> packets;
  if (!contents.empty()) packets.push_back({0, contents.size(), contents});
  return file_entry(path, mode, contents.size(), std::move(packets));
}

TreePatchEntry dir_entry(const std::string& path, std::uint32_t mode) {
  return {path, 2, mode, 0, {}, std::nullopt, ""};
}

TreePatchEntry link_entry(const std::string& path, const std::string& target) {
  return {path, 3, 0, 0, {}, std::nullopt, target};
}

TreePatchEntry extra_entry(const std::string& path) {
  return {path, 4, 0, 0, {}, std::nullopt, ""};
}

std::string tree_patch_bytes(const std::vector<TreePatchEntry>& entries, std::uint32_t block_size,
                             std::optional<std::uint64_t> count) {
  std::string out = "TALTRP" + le32(block_size) + le64(count.value_or(entries.size()));
  for (const TreePatchEntry& e : entries) {
    out += le32(static_cast<std::uint32_t>(e.path.size())) + e.path;
    out += static_cast<char>(e.kind);
    switch (e.kind) {
      case 1:
        out += le32(e.mode) + le64(e.size) + le64(e.count.value_or(e.packets.size()));
        for (const Packet& p : e.packets) out += le64(p.offset) + le64(p.length) + p.data;
        break;
      case 2:
        out += le32(e.mode);
        break;
      case 3:
        out += le32(static_cast<std::uint32_t>(e.target.size())) + e.target;
        break;
      default:
        break;
    }
  }
  return out;
}

TreePicture picture_of(const std::string& root) {
  TreePicture picture;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(root, error))) return picture;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    const std::string name = path.lexically_relative(root).generic_string();
    const fs::file_status st = fs::symlink_status(path);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.permissions()));
    std::string& shown = picture[name];
    if (fs::is_symlink(st)) {
      shown = "link ";
      shown += fs::read_symlink(path).generic_string();
    } else if (fs::is_directory(st)) {
      shown = "dir ";
      shown += mode;
    } else if (fs::is_regular_file(st)) {
      shown = "file ";
      shown += mode;
      const std::uintmax_t size = fs::file_size(path);
      if (size > (1u << 20)) {
        shown += ", " + std::to_string(size) + " bytes";
      } else {
        shown += ' ';
        shown += read_file(path.string());
      }
    } else {
      shown = "other";
    }
  }
  return picture;
}

}  // namespace tald::testing
