// Reading patch files in tests, independently of the tool's own reader.
#ifndef TALD_TESTS_SUPPORT_PATCH_IMAGE_H_
#define TALD_TESTS_SUPPORT_PATCH_IMAGE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tald::testing {

struct Packet {
  std::uint64_t offset;
  std::uint64_t length;
  std::string data;
  bool operator==(const Packet&) const = default;
};

struct PatchImage {
  bool wide = false;
  std::uint64_t file_size;
  std::uint32_t block_size;
  std::uint64_t packet_count = 0;  // as a wide header says
  std::vector<Packet> packets;
};

// Parses a whole patch file of either form; nullopt if it is not one or is
// cut off. A wide one's packet count is not checked.
std::optional<PatchImage> parse_patch(const std::string& bytes);

// Empty when every rule of the format holds, otherwise the first broken one.
std::string broken_rule(const PatchImage& patch);

// What applying the patch must give: every packet written at its offset
// (filling gaps with zeros), then the file cut to file_size if longer.
std::string apply_reference(std::string file, const PatchImage& patch);

// A patch file image from its parts.
std::string patch_bytes(std::uint32_t file_size, std::uint32_t block_size,
                        const std::vector<Packet>& packets);

// The same in the wide form; the count is the number of packets unless given.
std::string wide_patch_bytes(std::uint64_t file_size, std::uint32_t block_size,
                             const std::vector<Packet>& packets,
                             std::optional<std::uint64_t> count = std::nullopt);

}  // namespace tald::testing

#endif  // TALD_TESTS_SUPPORT_PATCH_IMAGE_H_
