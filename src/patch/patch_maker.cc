#include <cerrno>
#include <optional>

#include "checksum/crc32.h"
#include "common/block_reader.h"
#include "common/file.h"
#include "common/header.h"
#include "common/messages.h"
#include "common/progress.h"
#include "patch/block_diff.h"
#include "patch/patch.h"

namespace tald {

namespace {

// A good copy whose length was not known up front was written in the wide
// form; one that stayed below 4 GiB ends as the narrow patch it would always
// have been. Each packet's head shrinks and its data moves down behind it.
void narrow_down(OutputFile& out, const PatchFileHeader& wide) {
  std::uint64_t from = wide.size();
  PatchFileHeader narrow = wide;
  narrow.form = Form::kNarrow;
  std::uint64_t to = narrow.size();
  for (std::uint64_t i = 0; i < wide.packet_count && out.error() == 0; ++i) {
    std::uint8_t head[kMaxPacketHeadSize];
    if (!out.read_back(from, head, packet_head_size(Form::kWide))) break;
    const PatchPacket packet = decode_packet_head(Form::kWide, head);
    const std::size_t narrow_head = encode_packet_head(Form::kNarrow, packet, head);
    out.seek(static_cast<std::int64_t>(to));
    out.write(head, narrow_head);
    out.move_down(from + packet_head_size(Form::kWide), to + narrow_head, packet.length);
    from += packet_head_size(Form::kWide) + packet.length;
    to += narrow_head + packet.length;
  }
  out.seek(0);
  out.write(narrow.encode().bytes.data(), narrow.size());
  out.cut(to);
}

}  // namespace

int create_patch_file(const char* filename, const char* checkfile, const char* patchfile) {
  InputFile good = InputFile::open(filename);
  if (!good) {
    msg::cant_read(filename, errno);
    return -1;
  }
  InputFile check = InputFile::open(checkfile);
  if (!check) {
    msg::cant_read(checkfile, errno);
    return -1;
  }
  // Blocks of 0 bytes would compare nothing and call any two copies identical.
  const auto header = read_header(check, FileKind::kChecksum);
  if (check.error() != 0) {
    msg::cant_read(checkfile, check.error());
    return -1;
  }
  if (!header) {
    msg::invalid_checksum_file(checkfile);
    return -1;
  }
  FileStatus good_st, check_st;
  const bool have_status = good.status(good_st);
  if ((have_status && is_same_file(good_st, patchfile)) ||
      (check.status(check_st) && is_same_file(check_st, patchfile))) {
    msg::same_file(patchfile);
    return -1;
  }
  BlockReader reader(good, header->block_size, BlockReader::Mode::kReplay);
  if (!reader.start()) {
    msg::cant_use_blocks(header->block_size, errno);
    return -1;
  }
  OutputFile out;
  if (!out.open(patchfile)) {
    msg::cant_open(patchfile, errno);
    return -1;
  }
  // Packet lengths and the size are written back in place.
  if (!out.seekable()) {
    out.abandon();
    msg::cant_write(patchfile, ESPIPE);
    return -1;
  }
  // The form follows the good copy's size, whatever the checksum file's; a
  // good copy whose size is known only at its end is taken to need the wide
  // form until then.
  const bool sized = have_status && good_st.sized();
  PatchFileHeader patch{FileKind::kPatch, sized ? form_for(good_st.size) : Form::kWide,
                        header->file_size, header->block_size, 0};
  out.write(patch.encode().bytes.data(), patch.size());
  crc32_init_table();

  Progress progress("-p", filename, sized ? std::optional(good_st.size) : std::nullopt);
  reader.report_to(progress);
  PacketWriter packets(out, patch.form, progress);
  StoredChecksums stored(check);
  write_differing_blocks(reader, header->block_size, stored, packets);
  if (check.error() != 0) {
    msg::cant_read(checkfile, check.error());
    return -1;
  }
  if (reader.out_of_memory()) {
    msg::cant_use_blocks(header->block_size, ENOMEM);
    return -1;
  }
  // The kernel reports a mapped page that vanished under a write as EFAULT.
  const int read_error = out.error() == EFAULT ? msg::kFileChanged : reader.error();
  if (read_error != 0) {
    msg::cant_read(filename, read_error);
    return -1;
  }
  if (packets.count() == 0 && reader.position() == header->file_size) {
    out.abandon();
    msg::files_identical();
    return -1;
  }
  patch.file_size = reader.position();
  patch.packet_count = packets.count();
  if (patch.form == form_for(patch.file_size)) {
    out.seek(0);
    out.write(patch.encode().bytes.data(), patch.size());
  } else {
    narrow_down(out, patch);
  }
  if (const int err = out.finish(); err != 0) {
    msg::cant_write(patchfile, err);
    return -1;
  }
  return 0;
}

}  // namespace tald
