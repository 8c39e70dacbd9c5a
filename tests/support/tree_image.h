// Building tree patches in tests, independently of the tool's own writer,
// and taking a tree's picture to compare it before and after a run.
#ifndef TALD_TESTS_SUPPORT_TREE_IMAGE_H_
#define TALD_TESTS_SUPPORT_TREE_IMAGE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/patch_image.h"

namespace tald::testing {

// One entry of a tree patch, kind as the byte it is written as (1 file,
// 2 directory, 3 symlink, 4 extra), so that a test can write any.
struct TreePatchEntry {
  std::string path;
  std::uint8_t kind;
  std::uint32_t mode = 0;
  std::uint64_t size = 0;
  std::vector<Packet> packets;
  std::optional<std::uint64_t> count;  // recorded; the number of packets unless given
  std::string target;
};

TreePatchEntry file_entry(const std::string& path, std::uint32_t mode, std::uint64_t size,
                          std::vector<Packet> packets);
// A file the damaged tree lacks: all of it in one packet.
TreePatchEntry new_file_entry(const std::string& path, std::uint32_t mode,
                              const std::string& contents);
TreePatchEntry dir_entry(const std::string& path, std::uint32_t mode);
TreePatchEntry link_entry(const std::string& path, const std::string& target);
TreePatchEntry extra_entry(const std::string& path);

// The bytes of a tree patch; the count is the number of entries unless given.
std::string tree_patch_bytes(const std::vector<TreePatchEntry>& entries,
                             std::uint32_t block_size = 4096,
                             std::optional<std::uint64_t> count = std::nullopt);

// Every entry under root, symlinks never followed, by path relative to
// root: "dir 755", "file 644 " and the contents (or "file 644, N bytes" for
// files over 1 MiB), "link " and the target, "other".
using TreePicture = std::map<std::string, std::string>;
TreePicture picture_of(const std::string& root);

}  // namespace tald::testing

#endif  // TALD_TESTS_SUPPORT_TREE_IMAGE_H_
