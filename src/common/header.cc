#include "common/header.h"

#include <algorithm>
#include <cstring>

#include "common/le.h"

namespace tald {

const Magic& magic_of(FileKind kind, Form form) {
  if (kind == FileKind::kChecksum) {
    return form == Form::kNarrow ? kChecksumMagic : kWideChecksumMagic;
  }
  return form == Form::kNarrow ? kPatchMagic : kWidePatchMagic;
}

std::optional<Identity> identify(std::span<const std::uint8_t, kMagicSize> magic) {
  for (const FileKind kind : {FileKind::kChecksum, FileKind::kPatch}) {
    for (const Form form : {Form::kNarrow, Form::kWide}) {
      if (std::memcmp(magic.data(), magic_of(kind, form).data(), kMagicSize) == 0) {
        return Identity{kind, form};
      }
    }
  }
  return std::nullopt;
}

HeaderImage FileHeader::encode() const {
  HeaderImage image{};
  image.size = size();
  std::span<std::uint8_t> out(image.bytes);
  const Magic& magic = magic_of(kind, form);
  std::copy(magic.begin(), magic.end(), out.begin());
  if (form == Form::kNarrow) {
    store_le32(out.subspan<6, 4>(), static_cast<std::uint32_t>(file_size));
    store_le32(out.subspan<10, 4>(), block_size);
  } else {
    store_le64(out.subspan<6, 8>(), file_size);
    store_le32(out.subspan<14, 4>(), block_size);
    if (kind == FileKind::kPatch) store_le64(out.subspan<18, 8>(), packet_count);
  }
  return image;
}

FileHeader FileHeader::decode(Identity identity, std::span<const std::uint8_t> bytes) {
  FileHeader header{identity.kind, identity.form, 0, 0, 0};
  if (identity.form == Form::kNarrow) {
    header.file_size = load_le32(bytes.subspan<6, 4>());
    header.block_size = load_le32(bytes.subspan<10, 4>());
  } else {
    header.file_size = load_le64(bytes.subspan<6, 8>());
    header.block_size = load_le32(bytes.subspan<14, 4>());
    if (identity.kind == FileKind::kPatch) header.packet_count = load_le64(bytes.subspan<18, 8>());
  }
  return header;
}

std::size_t encode_packet_head(Form form, const PatchPacket& packet,
                               std::span<std::uint8_t, kMaxPacketHeadSize> dst) {
  if (form == Form::kNarrow) {
    store_le32(dst.subspan<0, 4>(), static_cast<std::uint32_t>(packet.offset));
    store_le32(dst.subspan<4, 4>(), static_cast<std::uint32_t>(packet.length));
    return 8;
  }
  store_le64(dst.subspan<0, 8>(), packet.offset);
  store_le64(dst.subspan<8, 8>(), packet.length);
  return 16;
}

PatchPacket decode_packet_head(Form form, std::span<const std::uint8_t> src) {
  if (form == Form::kNarrow) {
    return {load_le32(src.subspan<0, 4>()), load_le32(src.subspan<4, 4>())};
  }
  return {load_le64(src.subspan<0, 8>()), load_le64(src.subspan<8, 8>())};
}

}  // namespace tald
