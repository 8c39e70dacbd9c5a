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
#include "patch/patch.h"
#include "platform/durable.h"
#include "platform/open_file.h"
#include "platform/stream_position.h"
#include "platform/truncate.h"

namespace tald {

namespace {

// Reads are bounded by what remains of the packet, so a larger buffer only
// costs memory; the header's block size comes from outside and is not trusted
// with an allocation of up to 4 GiB.
constexpr std::size_t kMaxBufferSize = std::size_t{1} << 20;

// No file system holds a byte past this; a packet that reaches further was
// not made by tald.
constexpr std::uint64_t kMaxEnd = (std::uint64_t{1} << 63) - 1;

enum class PatchFault { kNone, kPacketSize, kPacketContent, kPacketCount, kRead, kChanged };

void report(PatchFault fault, const InputFile& patch) {
  switch (fault) {
    case PatchFault::kPacketSize:
      msg::wrong_packet_size();
      break;
    case PatchFault::kPacketContent:
      msg::bad_packet_content();
      break;
    case PatchFault::kPacketCount:
      msg::wrong_packet_count();
      break;
    case PatchFault::kRead:
      msg::cant_read(patch.path(), patch.error() != 0 ? patch.error() : EIO);
      break;
    case PatchFault::kChanged:
      msg::cant_read(patch.path(), msg::kFileChanged);
      break;
    case PatchFault::kNone:
      break;
  }
}

bool within_reach(const PatchPacket& packet) {
  return packet.offset <= kMaxEnd && packet.length <= kMaxEnd - packet.offset;
}

// What the packets of a whole patch do to the length of the file they are
// written into, whatever its length before.
struct Reach {
  // The furthest byte any packet writes.
  std::uint64_t end = 0;
  // The furthest offset at which a packet starts beyond every byte written
  // before it: a file shorter than this gets a gap filled with zeros, which
  // the patch maker never leaves in the file it made the patch for.
  std::uint64_t gap_from = 0;

  void add(const PatchPacket& packet) {
    if (packet.length == 0) return;
    if (packet.offset > end) gap_from = std::max(gap_from, packet.offset);
    end = std::max(end, packet.offset + packet.length);
  }
};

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

// The file under repair, changed in place. After the first failed write or
// seek, reported once, nothing more is written.
class Target {
 public:
  explicit Target(const char* path) : path_(path), file_(open_file(path, "rb+")) {
    // Every packet is one positioned write: a buffer would only be flushed,
    // and on an update stream refilled, at each seek.
    if (file_) std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    FileStatus st;
    if (file_ && status_of(file_.get(), st)) {
      regular_ = st.regular;
      device_ = st.block_device;
      size_ = st.size;
    }
  }

  explicit operator bool() const { return file_ != nullptr; }
  bool failed() const { return failed_; }

  // Whether a patch whose packets reach as far as `reach` can make this file
  // `file_size` bytes long. A device cannot grow: the good copy and every
  // packet must fit in it. A regular file must not get a gap, nor stay short.
  enum class Fit { kFits, kNoRoom, kTooShort };
  Fit fit(std::uint64_t file_size, const Reach& reach) const {
    if (device_) return file_size > size_ || reach.end > size_ ? Fit::kNoRoom : Fit::kFits;
    if (!regular_) return Fit::kFits;
    if (reach.gap_from > size_ || std::max(size_, reach.end) < file_size) return Fit::kTooShort;
    return Fit::kFits;
  }

  // Positions the file for the packet's data. False, with the failure
  // reported, when the packet would run past the end of a device, which a
  // patch that streams in can show only packet by packet.
  bool start_packet(const PatchPacket& packet) {
    if (device_ && packet.offset + packet.length > size_) {
      fail(ENOSPC);
      return false;
    }
    written_.add(packet);
    if (!failed_ && !seek_stream(file_.get(), packet.offset)) fail(errno);
    return !failed_;
  }

  void write(const std::uint8_t* data, std::size_t n) {
    if (!failed_ && std::fwrite(data, 1, n, file_.get()) != n) fail(errno);
  }

  // Flushes, cuts a regular file to file_size if it is longer, puts the
  // repair on disk and closes. Returns false when the file is shorter than
  // file_size or had a gap filled with zeros: it cannot be the good copy. A
  // device is never cut: what lies past the good copy stays as it was.
  bool finish(std::uint64_t file_size) {
    std::FILE* f = file_.get();
    if (std::fflush(f) != 0) fail(errno);
    bool whole = written_.gap_from <= size_;
    FileStatus st;
    if (!regular_) {
      whole = true;
    } else if (!status_of(f, st)) {
      fail(errno);
    } else if (st.size > file_size) {
      if (truncate_open_file(fileno(f), file_size) != 0) fail(errno);
    } else if (st.size < file_size) {
      whole = false;
    }
    // Success is reported only for a repair that survives a power cut.
    if (const int err = make_durable(f); err != 0) fail(err);
    if (std::fclose(file_.release()) != 0) fail(errno);
    return whole;
  }

  // Closes a file that nothing was written to.
  void close() { file_.reset(); }

  void fail(int errnum) {
    if (!failed_) msg::cant_write(path_, errnum);
    failed_ = true;
  }

 private:
  const char* path_;
  FilePtr file_;
  bool regular_ = false;
  bool device_ = false;
  std::uint64_t size_ = 0;  // before the repair
  Reach written_;           // by the packets written so far
  bool failed_ = false;
};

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
  Target target(filename);
  if (!target) {
    msg::cant_write(filename, errno);
    return -1;
  }
  // What a checked patch would make of the file is known before its first
  // write; of a streamed one, only the good copy's size is.
  switch (target.fit(header->file_size, checked ? reach : Reach{})) {
    case Target::Fit::kNoRoom:
      target.fail(ENOSPC);
      return -1;
    case Target::Fit::kTooShort:
      if (!checked) break;
      target.close();
      msg::patched_too_short(filename);
      return -1;
    case Target::Fit::kFits:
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
    while (packet.length > 0 && !target.failed()) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(packet.length, buffer_size));
      const std::size_t n = patch.read(buffer.get(), want);
      target.write(buffer.get(), n);
      if (n < want) {
        fault = patch.error() != 0 ? PatchFault::kRead : cut_short;
        break;
      }
      packet.length -= n;
      consumed += n;
      progress.update(consumed);
    }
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
  if (fault != PatchFault::kNone || target.failed()) return -1;
  if (!whole) {
    msg::patched_too_short(filename);
    return -1;
  }
  return 0;
}

}  // namespace tald
