#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "common/file.h"
#include "common/le32.h"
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

enum class PatchFault { kNone, kPacketSize, kPacketContent, kRead, kChanged };

void report(PatchFault fault, const InputFile& patch) {
  switch (fault) {
    case PatchFault::kPacketSize:
      msg::wrong_packet_size();
      break;
    case PatchFault::kPacketContent:
      msg::bad_packet_content();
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

// Walks every packet's offset and length to the end of a patch of `size`
// bytes before the file under repair is touched: a patch cut short or with a
// damaged length must not write a byte, since what it would write cannot be
// taken back. Data that fits in scratch is read over, from the stream's
// buffer; longer data is sought over.
PatchFault check_packets(InputFile& patch, std::uint64_t size, std::span<std::uint8_t> scratch) {
  std::uint64_t pos = kHeaderSize;
  bool at_pos = true;  // the stream stands at pos
  while (pos < size) {
    // Even 1 to 3 bytes of an offset mean the packets after it are lost.
    if (size - pos < kPacketHeaderSize) return PatchFault::kPacketSize;
    PatchPacket packet;
    if ((!at_pos && !patch.seek(pos)) || !patch.read_le32(packet.offset) ||
        !patch.read_le32(packet.length)) {
      return patch.error() != 0 ? PatchFault::kRead : PatchFault::kPacketSize;
    }
    pos += kPacketHeaderSize;
    if (size - pos < packet.length) return PatchFault::kPacketContent;
    pos += packet.length;
    at_pos = packet.length <= scratch.size() &&
             patch.read(scratch.data(), packet.length) == packet.length;
    if (patch.error() != 0) return PatchFault::kRead;
  }
  return patch.seek(kHeaderSize) ? PatchFault::kNone : PatchFault::kRead;
}

// Reads the next packet's offset and length from a patch that streams in.
// False at the end of the patch or at a fault, which `fault` then names.
bool read_packet(InputFile& patch, PatchPacket& packet, PatchFault& fault) {
  std::uint8_t offset[4];
  const std::size_t got = patch.read(offset, sizeof offset);
  if (patch.error() != 0) {
    fault = PatchFault::kRead;
    return false;
  }
  if (got == 0) return false;  // the one regular end
  if (got < sizeof offset || !patch.read_le32(packet.length)) {
    fault = patch.error() != 0 ? PatchFault::kRead : PatchFault::kPacketSize;
    return false;
  }
  packet.offset = load_le32(offset);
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
    if (file_ && status_of(file_.get(), st) && st.regular) {
      regular_ = true;
      end_ = st.size;
    }
  }

  explicit operator bool() const { return file_ != nullptr; }
  bool failed() const { return failed_; }

  void start_packet(const PatchPacket& packet) {
    // The patch maker never leaves a gap before a packet in the file it was
    // made for: one means the patch belongs to another file.
    if (packet.offset > end_) gap_ = true;
    end_ = std::max(end_, std::uint64_t{packet.offset} + packet.length);
    if (!failed_ && !seek_stream(file_.get(), packet.offset)) fail(errno);
  }

  void write(const std::uint8_t* data, std::size_t n) {
    if (!failed_ && std::fwrite(data, 1, n, file_.get()) != n) fail(errno);
  }

  // Flushes, cuts a regular file to file_size if it is longer, puts the
  // repair on disk and closes. Returns false when the file is shorter than
  // file_size or had a gap filled with zeros: it cannot be the good copy. A
  // device has no length to check or cut.
  bool finish(std::uint32_t file_size) {
    std::FILE* f = file_.get();
    if (std::fflush(f) != 0) fail(errno);
    bool whole = !gap_;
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

 private:
  void fail(int errnum) {
    if (!failed_) msg::cant_write(path_, errnum);
    failed_ = true;
  }

  const char* path_;
  FilePtr file_;
  bool regular_ = false;
  std::uint64_t end_ = 0;  // the file's length so far, as packets extend it
  bool gap_ = false;
  bool failed_ = false;
};

}  // namespace

int apply_patch_file(const char* filename, const char* patchfile) {
  InputFile patch = InputFile::open(patchfile);
  if (!patch) {
    msg::cant_reado(patchfile, errno);
    return -1;
  }
  const auto header = read_header(patch, kPatchMagic);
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
  if (checked) {
    const PatchFault fault = check_packets(patch, patch_st.size, {buffer.get(), buffer_size});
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

  // A patch that breaks off inside a packet is a failed repair, but what it
  // did bring is still written and the file still cut, as at a regular end.
  PatchFault fault = PatchFault::kNone;
  PatchPacket packet;
  // A checked patch is applied only as far as it was checked, and only as it
  // was: one that another process changes meanwhile fails the run.
  std::uint64_t left = checked ? patch_st.size - kHeaderSize : UINT64_MAX;
  Progress progress("-f", filename, checked ? std::optional(patch_st.size) : std::nullopt);
  std::uint64_t consumed = kHeaderSize;  // bytes of the patch read so far
  while (!target.failed() && left > 0 && read_packet(patch, packet, fault)) {
    consumed += kPacketHeaderSize;
    if (left < kPacketHeaderSize + std::uint64_t{packet.length}) {
      fault = PatchFault::kChanged;
      break;
    }
    left -= kPacketHeaderSize + std::uint64_t{packet.length};
    if (packet.length == 0) continue;
    target.start_packet(packet);
    while (packet.length > 0 && !target.failed()) {
      const std::size_t want = std::min<std::size_t>(packet.length, buffer_size);
      const std::size_t n = patch.read(buffer.get(), want);
      target.write(buffer.get(), n);
      if (n < want) {
        fault = patch.error() != 0 ? PatchFault::kRead : PatchFault::kPacketContent;
        break;
      }
      packet.length -= static_cast<std::uint32_t>(n);
      consumed += n;
      progress.update(consumed);
    }
    if (fault != PatchFault::kNone) break;
  }
  FileStatus now;
  if (fault == PatchFault::kNone && checked && (!patch.status(now) || now.size != patch_st.size)) {
    fault = PatchFault::kChanged;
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
