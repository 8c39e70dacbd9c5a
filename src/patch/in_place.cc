/*
 * Applies patch packets to a damaged file in place. InPlaceFile opens it for update without
 * buffering, and fit() judges against its size whether the Reach of all packets can land. Each
 * packet then takes one start_packet() followed by copy_packet_data(). With keep_holes_ set,
 * all-zero data over a hole or past the old end is passed over, not written. One call to finish()
 * or finish_exact() then sets the length, applies the mode, makes the file durable and closes it.
 */
#include "patch/in_place.h"

#include <algorithm>
#include <cerrno>

#include "common/messages.h"
#include "platform/durable.h"
#include "platform/file_mode.h"
#include "platform/holes.h"
#include "platform/open_file.h"
#include "platform/stream_position.h"
#include "platform/truncate.h"

namespace tald {

void report(PatchFault fault, const InputFile& patch) {
  switch (fault) {
    case PatchFault::kInvalid:
      msg::invalid_patch_file(patch.path());
      break;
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
      // When the patch input holds no error number, EIO stands in so the message still names a
      // cause.
      msg::cant_read(patch.path(), patch.error() != 0 ? patch.error() : EIO);
      break;
    case PatchFault::kChanged:
      msg::cant_read(patch.path(), msg::kFileChanged);
      break;
    case PatchFault::kNone:
      break;
  }
}

void Reach::add(const PatchPacket& packet) {
  // gap_from keeps the largest offset that starts past every byte covered so far: packets {0,10}
  // then {20,5} leave end 25 and gap_from 20.
  if (packet.length == 0) return;
  if (packet.offset > end) gap_from = std::max(gap_from, packet.offset);
  end = std::max(end, packet.offset + packet.length);
}

InPlaceFile::InPlaceFile(const char* path) : InPlaceFile(path, open_file(path, "rb+")) {
  // Anything else (a character device, a FIFO) has no places to write a
  // packet at, and would swallow the repair.
  if (file_ && !regular_ && !device_) {
    file_.reset();
    errno = ESPIPE;
  }
}

// When the stream cannot be examined, regular_ and device_ keep their defaults, so fit() treats
// the file as neither kind.
InPlaceFile::InPlaceFile(const char* path, std::FILE* stream) : path_(path), file_(stream) {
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

InPlaceFile::Fit InPlaceFile::fit(std::uint64_t file_size, const Reach& reach) const {
  // A block device cannot grow, so both the final size and the furthest packet byte must lie
  // within it.
  if (device_) return file_size > size_ || reach.end > size_ ? Fit::kNoRoom : Fit::kFits;
  if (!regular_) return Fit::kFits;
  // A gap past the old end, or a result still short of file_size, leaves bytes no packet supplies:
  // size 100, reach end 80 and file_size 120 give max 100 < 120, so kTooShort.
  if (reach.gap_from > size_ || std::max(size_, reach.end) < file_size) return Fit::kTooShort;
  return Fit::kFits;
}

bool InPlaceFile::start_packet(const PatchPacket& packet) {
  if (device_ && packet.offset + packet.length > size_) {
    fail(ENOSPC);
    refused_ = true;
    return false;
  }
  // The packet joins written_ before any byte goes out, so finish() sees every gap the patch
  // opened.
  written_.add(packet);
  position_ = packet.offset;
  seek_due_ = true;
  // Where holes are kept, the first byte written decides where to seek.
  if (!keep_holes_) seek_if_due();
  return !failed_;
}

void InPlaceFile::seek_if_due() {
  if (failed_ || !seek_due_) return;
  if (!seek_stream(file_.get(), position_)) fail(errno);
  seek_due_ = false;
}

void InPlaceFile::write(const std::uint8_t* data, std::size_t n) {
  if (failed_) return;
  if (keep_holes_ && lies_in_hole(data, n)) {
    position_ += n;
    seek_due_ = true;
    return;
  }
  seek_if_due();
  if (failed_) return;
  const std::size_t written = std::fwrite(data, 1, n, file_.get());
  changed_ = changed_ || written > 0;
  if (written != n) fail(errno);
  // position_ moves on even after a short write; fail() has made every later write a no-op.
  position_ += n;
}

// Zeros past the old end read as zeros once the length is set; zeros over a
// hole already do, and writing them would only fill it.
bool InPlaceFile::lies_in_hole(const std::uint8_t* data, std::size_t n) {
  if (!std::all_of(data, data + n, [](std::uint8_t b) { return b == 0; })) return false;
  if (position_ >= size_) return true;
  seek_due_ = true;  // next_data moves the descriptor
  // The range counts as a hole only when the next data at or after position_ starts at or past its
  // end.
  return next_data(file_.get(), position_, size_).start >= position_ + n;
}

bool InPlaceFile::finish(std::uint64_t file_size) {
  std::FILE* f = file_.get();
  if (std::fflush(f) != 0) fail(errno);
  // A file is whole unless a packet left a gap past the old size, or a regular file stays shorter
  // than file_size; a longer one is cut down instead.
  bool whole = written_.gap_from <= size_;
  FileStatus st;
  if (!regular_) {
    whole = true;
  } else if (!status_of(f, st)) {
    fail(errno);
  } else if (st.size > file_size) {
    set_length(file_size);
  } else if (st.size < file_size) {
    whole = false;
  }
  settle();
  return whole;
}

void InPlaceFile::finish_exact(std::uint64_t file_size) {
  std::FILE* f = file_.get();
  if (std::fflush(f) != 0) fail(errno);
  FileStatus st;
  if (!status_of(f, st)) {
    fail(errno);
  } else if (regular_ && st.size != file_size) {
    set_length(file_size);
  }
  settle();
}

void InPlaceFile::set_length(std::uint64_t file_size) {
  if (truncate_open_file(fileno(file_.get()), file_size) != 0) {
    fail(errno);
  } else {
    changed_ = true;
  }
}

// Success is reported only for a repair that survives a power cut.
void InPlaceFile::settle() {
  // A failed mode change is kept apart in mode_error_ rather than marking the write as failed.
  if (mode_ && !failed_ && !set_file_mode(file_.get(), *mode_)) mode_error_ = errno;
  if (!durable_later_) {
    if (const int err = make_durable(file_.get()); err != 0) fail(err);
  }
  if (std::fclose(file_.release()) != 0) fail(errno);
}

void InPlaceFile::fail(int errnum) {
  // Only the first failure is reported; later ones only keep failed_ set.
  if (!failed_) msg::cant_write(path_, errnum);
  failed_ = true;
}

PatchFault copy_packet_data(InputFile& patch, InPlaceFile& file, std::uint64_t length,
                            std::span<std::uint8_t> buffer, PatchFault cut_short,
                            Progress& progress, std::uint64_t& consumed) {
  // When the file has failed, the loop returns kNone, so callers must also check file.failed().
  // Bytes already read are written before a short read returns kRead or cut_short.
  while (length > 0 && !file.failed()) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
    const std::size_t n = patch.read(buffer.data(), want);
    file.write(buffer.data(), n);
    if (n < want) return patch.error() != 0 ? PatchFault::kRead : cut_short;
    length -= n;
    consumed += n;
    progress.update(consumed);
  }
  return PatchFault::kNone;
}

}  // namespace tald
