// The headers of tald's two file formats and the head of a patch packet, in
// their two forms. Every integer is little-endian, with no padding.
//
// Narrow, for sizes below 4 GiB, as every tald has written them:
//   checksum file  "TALCHK" file_size:u32 block_size:u32             (14 bytes)
//   patch          "TALPTH" file_size:u32 block_size:u32             (14 bytes)
//   packet head    offset:u32 length:u32                              (8 bytes)
// Wide, for sizes of 4 GiB and more:
//   checksum file  "TALC64" file_size:u64 block_size:u32             (18 bytes)
//   patch          "TALP64" file_size:u64 block_size:u32 packets:u64 (26 bytes)
//   packet head    offset:u64 length:u64                             (16 bytes)
// A checksum file goes on with one CRC-32 (u32) per block, a patch with its
// packets, each head followed by `length` bytes of the good copy.
#ifndef TALD_COMMON_HEADER_H_
#define TALD_COMMON_HEADER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tald {

inline constexpr std::size_t kMagicSize = 6;
using Magic = std::array<char, kMagicSize>;

inline constexpr Magic kChecksumMagic = {'T', 'A', 'L', 'C', 'H', 'K'};
inline constexpr Magic kWideChecksumMagic = {'T', 'A', 'L', 'C', '6', '4'};
inline constexpr Magic kPatchMagic = {'T', 'A', 'L', 'P', 'T', 'H'};
inline constexpr Magic kWidePatchMagic = {'T', 'A', 'L', 'P', '6', '4'};

enum class FileKind : std::uint8_t { kChecksum, kPatch };
enum class Form : std::uint8_t { kNarrow, kWide };

// Sizes from here on need the wide form; everything below takes the narrow.
inline constexpr std::uint64_t kWideFrom = std::uint64_t{1} << 32;

constexpr Form form_for(std::uint64_t size) { return size < kWideFrom ? Form::kNarrow : Form::kWide; }

inline constexpr std::size_t kFileSizeOffset = kMagicSize;
inline constexpr std::size_t kNarrowHeaderSize = 14;
inline constexpr std::size_t kMaxHeaderSize = 26;

constexpr std::size_t header_size(FileKind kind, Form form) {
  if (form == Form::kNarrow) return kNarrowHeaderSize;
  return kind == FileKind::kChecksum ? 18 : 26;
}

const Magic& magic_of(FileKind kind, Form form);

// The kind and form a file's first six bytes name, if they are a magic.
struct Identity {
  FileKind kind;
  Form form;
};
std::optional<Identity> identify(std::span<const std::uint8_t, kMagicSize> magic);

struct HeaderImage {
  std::array<std::uint8_t, kMaxHeaderSize> bytes;
  std::size_t size;
};

struct FileHeader {
  FileKind kind;
  Form form;
  std::uint64_t file_size;
  std::uint32_t block_size;
  std::uint64_t packet_count = 0;  // of a wide patch; a narrow one has none

  std::size_t size() const { return header_size(kind, form); }
  HeaderImage encode() const;
  // The header whose header_size(identity) bytes these are, magic included.
  static FileHeader decode(Identity identity, std::span<const std::uint8_t> bytes);
};
using ChecksumFileHeader = FileHeader;
using PatchFileHeader = FileHeader;

// The fixed part of a packet; `length` bytes of data follow it.
struct PatchPacket {
  std::uint64_t offset;
  std::uint64_t length;
};

inline constexpr std::size_t kMaxPacketHeadSize = 16;

constexpr std::size_t packet_head_size(Form form) { return form == Form::kNarrow ? 8 : 16; }

// Writes the head into dst; returns its size. A narrow head keeps the low 32
// bits of each field, so the writer must have chosen the form by size.
std::size_t encode_packet_head(Form form, const PatchPacket& packet,
                               std::span<std::uint8_t, kMaxPacketHeadSize> dst);

// REQUIRES: src holds packet_head_size(form) bytes.
PatchPacket decode_packet_head(Form form, std::span<const std::uint8_t> src);

}  // namespace tald

#endif  // TALD_COMMON_HEADER_H_
