#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "common/file.h"
#include "common/header.h"
#include "common/messages.h"
#include "common/progress.h"
#include "patch/in_place.h"
#include "patch/patch.h"

namespace tald {

namespace {

// Walks every packet's head to the end of a patch of `size` bytes before the
// file under repair is touched: a patch cut short, with a damaged length or
// with the wrong number of packets must not write a byte, since what it
// would write cannot be taken back. Data that fits in scratch is read over,
// from the stream's buffer; longer data is sought over.
PatchFault check_packets(InputFile& patch, const PatchFileHeader& header, std::uint64_t size,
                         std::span<std::uint8_t> scratch, Reach& reach) {
  const std::size_t head_size = packet_head_size(header.form);
  std::uint64_t pos = header.size();
  std::uint64_t count = 0;
  bool at_pos = true;  // the stream stands at pos
  while (pos < size) {
    // Even 1 to 3 bytes of an offset mean the packets after it are lost.
    if (size - pos < head_size) return PatchFault::kPacketSize;
    std::uint8_t head[kMaxPacketHeadSize];
    if ((!at_pos && !patch.seek(pos)) || patch.read(head, head_size) != head_size) {
      return patch.error() != 0 ? PatchFault::kRead : PatchFault::kPacketSize;
    }
    const PatchPacket packet = decode_packet_head(header.form, {head, head_size});
    pos += head_size;
    if (size - pos < packet.length || !within_reach(packet)) return PatchFault::kPacketContent;
    pos += packet.length;
    ++count;
    reach.add(packet);
    at_pos = packet.length <= scratch.size() &&
             patch.read(scratch.data(), packet.length) == packet.length;
    if (patch.error() != 0) return PatchFault::kRead;
  }
  if (header.form == Form::kWide && count != header.packet_count) return PatchFault::kPacketCount;
  return patch.seek(header.size()) ? PatchFault::kNone : PatchFault::kRead;
}

// Reads the next packet's head from a patch that streams in. False at the
// end of the patch or at a fault, which `fault` then names.
bool read_packet(InputFile& patch, Form form, PatchPacket& packet, PatchFault& fault) {
  const std::size_t head_size = packet_head_size(form);
  std::uint8_t head[kMaxPacketHeadSize];
  const std::size_t got = patch.read(head, head_size);
  if (patch.error() != 0) {
    fault = PatchFault::kRead;
    return false;
  }
  if (got == 0) return false;  // the one regular end
  if (got < head_size) {
    fault = PatchFault::kPacketSize;
    return false;
  }
  packet = decode_packet_head(form, {head, head_size});
  if (!within_reach(packet)) {
    fault = PatchFault::kPacketContent;
    return false;
  }
  return true;
}

}  // namespace

int apply_patch_file(const char* filename, const char* patchfile) {
  InputFile patch = InputFile::open(patchfile);
  if (!patch) {
    msg::cant_reado(patchfile, errno);
    return -1;
  }
  const auto header = read_header(patch, FileKind::kPatch);
  if (patch.error() != 0) {
    msg::cant_read(patchfile, patch.error());
    return -1;
  }
  if (!header) {
    msg::invalid_patch_file(patchfile);
    return -1;
  }
  FileStatus patch_st;
  const bool have_status = patch.status(patch_st);
  if (have_status && is_same_file(patch_st, filename)) {
    msg::same_file(filename);
    return -1;
  }
  const std::size_t buffer_size = std::min<std::size_t>(header->block_size, kMaxBufferSize);
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[buffer_size]);
  if (!buffer) {
    msg::cant_use_blocks(header->block_size, ENOMEM);
    return -1;
  }
  // A patch from a pipe can only be applied as it streams in.
  const bool checked = have_status && patch_st.regular;
  Reach reach;
  if (checked) {
    const PatchFault fault =
        check_packets(patch, *header, patch_st.size, {buffer.get(), buffer_size}, reach);
    if (fault != PatchFault::kNone) {
      report(fault, patch);
      return -1;
    }
  }
  InPlaceFile target(filename);
  if (!target) {
    msg::cant_write(filename, errno);
    return -1;
  }
  // What a checked patch would make of the file is known before its first
  // write; of a streamed one, only the good copy's size is.
  switch (target.fit(header->file_size, checked ? reach : Reach{})) {
    case InPlaceFile::Fit::kNoRoom:
      target.fail(ENOSPC);
      return -1;
    case InPlaceFile::Fit::kTooShort:
      if (!checked) break;
      target.close();
      msg::patched_too_short(filename);
      return -1;
    case InPlaceFile::Fit::kFits:
      break;
  }

  // A patch that breaks off inside a packet is a failed repair, but what it
  // did bring is still written and the file still cut, as at a regular end.
  PatchFault fault = PatchFault::kNone;
  PatchPacket packet;
  const std::size_t head_size = packet_head_size(header->form);
  // A checked patch is applied only as far as it was checked, and only as it
  // was: one that another process changes meanwhile fails the run.
  std::uint64_t left = checked ? patch_st.size - header->size() : UINT64_MAX;
  const PatchFault cut_short = checked ? PatchFault::kChanged : PatchFault::kPacketContent;
  Progress progress("-f", filename, checked ? std::optional(patch_st.size) : std::nullopt);
  std::uint64_t consumed = header->size();  // bytes of the patch read so far
  std::uint64_t count = 0;
  while (!target.failed() && left > 0 && read_packet(patch, header->form, packet, fault)) {
    consumed += head_size;
    if (left < head_size + packet.length) {
      fault = PatchFault::kChanged;
      break;
    }
    left -= head_size + packet.length;
    // A wide patch says how many packets it holds: one more is not applied.
    if (header->form == Form::kWide && ++count > header->packet_count) {
      fault = PatchFault::kPacketCount;
      break;
    }
    if (packet.length == 0) continue;
    if (!target.start_packet(packet)) break;
    fault = copy_packet_data(patch, target, packet.length, {buffer.get(), buffer_size}, cut_short,
                             progress, consumed);
    if (fault != PatchFault::kNone) break;
  }
  if (checked && fault == PatchFault::kPacketSize) fault = PatchFault::kChanged;
  FileStatus now;
  if (fault == PatchFault::kNone && checked && (!patch.status(now) || now.size != patch_st.size)) {
    fault = PatchFault::kChanged;
  }
  if (fault == PatchFault::kNone && !target.failed() && header->form == Form::kWide &&
      count != header->packet_count) {
    fault = PatchFault::kPacketCount;
  }
  report(fault, patch);
  const bool whole = target.finish(header->file_size);
  if (fault != PatchFault::kNone || target.failed()) {
    // A write or a read that failed (no space, an I/O error) stopped a
    // repair that the same patch finishes when run again; a damaged or
    // changed patch, or one the device cannot hold, would stop it again.
    const bool io_failed =
        fault == PatchFault::kRead || (fault == PatchFault::kNone && !target.refused());
    if (target.changed() && io_failed) msg::partly_repaired(filename);
    return -1;
  }
  if (!whole) {
    msg::patched_too_short(filename);
    return -1;
  }
  return 0;
}

}  // namespace tald
