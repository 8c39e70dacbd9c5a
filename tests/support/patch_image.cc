#include "support/patch_image.h"

#include "support/bytes.h"

namespace tald::testing {

namespace {

template <typename T>
bool take(const std::string& bytes, std::size_t& pos, T& value) {
  if (bytes.size() - pos < sizeof value) return false;
  value = 0;
  for (int i = sizeof value - 1; i >= 0; --i) {
    value = static_cast<T>(value << 8 | static_cast<unsigned char>(bytes[pos + i]));
  }
  pos += sizeof value;
  return true;
}

// Reads one field of a narrow (32-bit) or wide (64-bit) patch.
bool take_field(const std::string& bytes, std::size_t& pos, bool wide, std::uint64_t& value) {
  if (wide) return take(bytes, pos, value);
  std::uint32_t narrow;
  if (!take(bytes, pos, narrow)) return false;
  value = narrow;
  return true;
}

}  // namespace

std::optional<PatchImage> parse_patch(const std::string& bytes) {
  PatchImage patch;
  if (bytes.compare(0, 6, "TALP64") == 0) {
    patch.wide = true;
  } else if (bytes.compare(0, 6, "TALPTH") != 0) {
    return std::nullopt;
  }
  std::size_t pos = 6;
  if (!take_field(bytes, pos, patch.wide, patch.file_size) || !take(bytes, pos, patch.block_size) ||
      (patch.wide && !take(bytes, pos, patch.packet_count))) {
    return std::nullopt;
  }
  while (pos < bytes.size()) {
    Packet p;
    if (!take_field(bytes, pos, patch.wide, p.offset) ||
        !take_field(bytes, pos, patch.wide, p.length)) {
      return std::nullopt;
    }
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
    const std::uint64_t end = p.offset + p.length;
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
  for (const Packet& p : packets) {
    bytes += le32(static_cast<std::uint32_t>(p.offset)) +
             le32(static_cast<std::uint32_t>(p.length)) + p.data;
  }
  return bytes;
}

std::string wide_patch_bytes(std::uint64_t file_size, std::uint32_t block_size,
                             const std::vector<Packet>& packets,
                             std::optional<std::uint64_t> count) {
  std::string bytes =
      "TALP64" + le64(file_size) + le32(block_size) + le64(count.value_or(packets.size()));
  for (const Packet& p : packets) bytes += le64(p.offset) + le64(p.length) + p.data;
  return bytes;
}

}  // namespace tald::testing
