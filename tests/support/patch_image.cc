#include "support/patch_image.h"

#include "support/bytes.h"

namespace tald::testing {

namespace {

bool take_u32(const std::string& bytes, std::size_t& pos, std::uint32_t& value) {
  if (bytes.size() - pos < 4) return false;
  value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[pos + i]);
  pos += 4;
  return true;
}

}  // namespace

std::optional<PatchImage> parse_patch(const std::string& bytes) {
  if (bytes.size() < 14 || bytes.compare(0, 6, "TALPTH") != 0) return std::nullopt;
  PatchImage patch;
  std::size_t pos = 6;
  take_u32(bytes, pos, patch.file_size);
  take_u32(bytes, pos, patch.block_size);
  while (pos < bytes.size()) {
    Packet p;
    if (!take_u32(bytes, pos, p.offset) || !take_u32(bytes, pos, p.length)) return std::nullopt;
    if (bytes.size() - pos < p.length) return std::nullopt;
    p.data = bytes.substr(pos, p.length);
    pos += p.length;
    patch.packets.push_back(std::move(p));
  }
  return patch;
}

std::string broken_rule(const PatchImage& patch) {
  const std::uint64_t b = patch.block_size;
  const std::uint64_t s = patch.file_size;
  if (b == 0) return "block size 0";
  std::uint64_t previous_end = 0;
  for (std::size_t i = 0; i < patch.packets.size(); ++i) {
    const Packet& p = patch.packets[i];
    const std::uint64_t end = std::uint64_t{p.offset} + p.length;
    const std::string where = "packet " + std::to_string(i) + ": ";
    if (p.offset % b != 0) return where + "offset not on a block boundary";
    if (p.length == 0) return where + "empty";
    if (end > s) return where + "runs past file_size";
    if (end != s && p.length % b != 0) return where + "partial block before the end";
    if (end == s && i + 1 != patch.packets.size()) return where + "reaches the end but is not last";
    if (i > 0 && p.offset < previous_end + b) return where + "not apart from the one before";
    previous_end = end;
  }
  return "";
}

std::string apply_reference(std::string file, const PatchImage& patch) {
  for (const Packet& p : patch.packets) {
    if (file.size() < p.offset + p.data.size()) file.resize(p.offset + p.data.size(), '\0');
    file.replace(p.offset, p.data.size(), p.data);
  }
  if (file.size() > patch.file_size) file.resize(patch.file_size);
  return file;
}

std::string patch_bytes(std::uint32_t file_size, std::uint32_t block_size,
                        const std::vector<Packet>& packets) {
  std::string bytes = "TALPTH" + le32(file_size) + le32(block_size);
  for (const Packet& p : packets) bytes += le32(p.offset) + le32(p.length) + p.data;
  return bytes;
}

}  // namespace tald::testing
