#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "common/file.h"
#include "common/messages.h"
#include "patch/patch.h"
#include "platform/truncate.h"

namespace tald {

namespace {

// Reads are bounded by what remains of the packet, so a larger buffer only
// costs memory; the header's block size comes from outside and is not trusted
// with an allocation of up to 4 GiB.
constexpr std::size_t kMaxBufferSize = std::size_t{1} << 20;

// The file under repair, changed in place. After the first failed write or
// seek, reported once, nothing more is written.
class Target {
 public:
  explicit Target(const char* path) : path_(path), file_(std::fopen(path, "rb+")) {
    struct stat st;
    if (file_ && ::fstat(fileno(file_.get()), &st) == 0 && S_ISREG(st.st_mode)) {
      regular_ = true;
      end_ = static_cast<std::uint64_t>(st.st_size);
    }
  }

  explicit operator bool() const { return file_ != nullptr; }
  bool failed() const { return failed_; }

  void start_packet(const PatchPacket& packet) {
    // The patch maker never leaves a gap before a packet in the file it was
    // made for: one means the patch belongs to another file.
    if (packet.offset > end_) gap_ = true;
    end_ = std::max(end_, std::uint64_t{packet.offset} + packet.length);
    if (!failed_ && ::fseeko(file_.get(), static_cast<off_t>(packet.offset), SEEK_SET) != 0) {
      fail(errno);
    }
  }

  void write(const std::uint8_t* data, std::size_t n) {
    if (!failed_ && std::fwrite(data, 1, n, file_.get()) != n) fail(errno);
  }

  // Flushes, cuts a regular file to file_size if it is longer, and closes.
  // Returns false when the file is shorter than file_size or had a gap
  // filled with zeros: it cannot be the good copy. A device has no length to
  // check or cut.
  bool finish(std::uint32_t file_size) {
    std::FILE* f = file_.get();
    if (std::fflush(f) != 0) fail(errno);
    bool whole = !gap_;
    struct stat st;
    if (!regular_) {
      whole = true;
    } else if (::fstat(fileno(f), &st) != 0) {
      fail(errno);
    } else if (static_cast<std::uint64_t>(st.st_size) > file_size) {
      if (truncate_open_file(fileno(f), file_size) != 0) fail(errno);
    } else if (static_cast<std::uint64_t>(st.st_size) < file_size) {
      whole = false;
    }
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
  struct stat patch_st;
  if (patch.stat(patch_st) && is_same_file(patch_st, filename)) {
    msg::same_file(filename);
    return -1;
  }
  const std::size_t buffer_size = std::min<std::size_t>(header->block_size, kMaxBufferSize);
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[buffer_size]);
  if (!buffer) {
    msg::cant_use_blocks(header->block_size, ENOMEM);
    return -1;
  }
  Target target(filename);
  if (!target) {
    msg::cant_write(filename, errno);
    return -1;
  }

  // A patch cut off inside a packet is a failed repair, but what it did
  // bring is still written and the file still cut, as at a regular end.
  bool broken = false;
  for (;;) {
    PatchPacket packet;
    // A patch that ends within an offset ends regularly.
    if (!patch.read_le32(packet.offset)) break;
    if (!patch.read_le32(packet.length)) {
      if (patch.error() == 0) msg::wrong_packet_size();
      broken = true;
      break;
    }
    if (packet.length == 0) continue;
    target.start_packet(packet);
    while (packet.length > 0 && !target.failed()) {
      const std::size_t want = std::min<std::size_t>(packet.length, buffer_size);
      const std::size_t n = patch.read(buffer.get(), want);
      target.write(buffer.get(), n);
      if (n < want) {
        if (patch.error() == 0) msg::bad_packet_content();
        broken = true;
        break;
      }
      packet.length -= static_cast<std::uint32_t>(n);
    }
    if (broken || target.failed()) break;
  }
  if (patch.error() != 0) msg::cant_read(patchfile, patch.error());
  const bool whole = target.finish(header->file_size);
  if (broken || target.failed() || patch.error() != 0) return -1;
  if (!whole) {
    msg::patched_too_short(filename);
    return -1;
  }
  return 0;
}

}  // namespace tald
