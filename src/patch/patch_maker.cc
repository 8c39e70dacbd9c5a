#include <algorithm>
#include <cerrno>
#include <span>

#include "checksum/checksum_file.h"
#include "checksum/crc32.h"
#include "common/block_reader.h"
#include "common/file.h"
#include "common/le32.h"
#include "common/messages.h"
#include "common/progress.h"
#include "patch/patch.h"

namespace tald {

namespace {

// Writes the packets of one patch. A packet's length is known only when its
// run of differing blocks ends, so it is written back in place then.
class PacketWriter {
 public:
  PacketWriter(OutputFile& out, Progress& progress) : out_(out), progress_(progress) {}

  // Opens a packet at offset unless one is open (the run goes on).
  void start(std::uint64_t offset) {
    if (open_) return;
    out_.write_le32(static_cast<std::uint32_t>(offset));
    length_pos_ = out_.tell();
    out_.write_le32(0);
    length_ = 0;
    open_ = true;
    any_ = true;
  }

  void add(std::span<const std::uint8_t> bytes) {
    out_.write(bytes.data(), bytes.size());
    length_ += static_cast<std::uint32_t>(bytes.size());
    data_bytes_ += bytes.size();
    progress_.set_patch_bytes(data_bytes_);
  }

  void end_run() {
    if (!open_) return;
    open_ = false;
    const std::int64_t end = out_.tell();
    out_.seek(length_pos_);
    out_.write_le32(length_);
    out_.seek(end);
  }

  bool any() const { return any_; }

 private:
  OutputFile& out_;
  Progress& progress_;
  std::uint64_t data_bytes_ = 0;
  bool open_ = false;
  bool any_ = false;
  std::int64_t length_pos_ = 0;
  std::uint32_t length_ = 0;
};

// The damaged copy's checksums, read a buffer at a time in step with the
// blocks of the good copy: the k-th block meets the k-th checksum. Once the
// list runs out, the damaged copy has nothing there: every block differs.
class StoredChecksums {
 public:
  explicit StoredChecksums(InputFile& check) : check_(check) {}

  // The next checksum; false once the list is exhausted or a read failed
  // (check.error() then tells why). A partial entry at the end is none.
  bool next(std::uint32_t& crc) {
    if (pos_ == filled_ && !refill()) return false;
    crc = load_le32(std::span(buffer_).subspan(pos_).first<4>());
    pos_ += 4;
    return true;
  }

 private:
  bool refill() {
    if (ended_) return false;
    const std::size_t got = check_.read(buffer_, sizeof buffer_);
    ended_ = got < sizeof buffer_ || check_.error() != 0;
    filled_ = check_.error() != 0 ? 0 : got / 4 * 4;
    pos_ = 0;
    return filled_ > 0;
  }

  InputFile& check_;
  std::uint8_t buffer_[65536];
  std::size_t filled_ = 0;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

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
  const auto header = read_header(check, kChecksumMagic);
  if (check.error() != 0) {
    msg::cant_read(checkfile, check.error());
    return -1;
  }
  if (!header) {
    msg::invalid_checksum_file(checkfile);
    return -1;
  }
  FileStatus good_st, check_st;
  if ((good.status(good_st) && is_same_file(good_st, patchfile)) ||
      (check.status(check_st) && is_same_file(check_st, patchfile))) {
    msg::same_file(patchfile);
    return -1;
  }
  if (good.too_large_for_format()) {
    msg::too_large(filename);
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
  out.write(PatchFileHeader{kPatchMagic, header->file_size, header->block_size}.encode().data(),
            kHeaderSize);
  crc32_init_table();

  // The k-th block of the good copy meets the k-th stored checksum. Once the
  // list runs out, the damaged copy has nothing there: every block differs.
  Progress progress("-p", filename, good_st.regular ? std::optional(good_st.size) : std::nullopt);
  reader.report_to(progress);
  PacketWriter packets(out, progress);
  StoredChecksums stored(check);
  if (header->block_size <= BlockReader::kWindow) {
    // Small blocks come many at a time, straight from the window, where a
    // differing one is still at hand to be written.
    const std::size_t block_size = header->block_size;
    const crc32_internal::Crc32Fn kernel = crc32_internal::selected_kernel().fn;
    std::span<const std::uint8_t> run;
    while (out.error() == 0 && check.error() == 0 && reader.next_run(run)) {
      if (reader.position() > kMaxFormatSize) break;
      for (std::size_t at = 0; at < run.size(); at += block_size) {
        const auto block = run.subspan(at, std::min(block_size, run.size() - at));
        std::uint32_t crc;
        if (stored.next(crc) && kernel(0, block.data(), block.size()) == crc) {
          packets.end_run();
        } else {
          packets.start(reader.block_start() + at);
          packets.add(block);
        }
      }
    }
  } else {
    // Larger ones in pieces: checksummed first, then read again if they
    // differ.
    BlockReader::Piece piece;
    while (out.error() == 0 && check.error() == 0 && reader.next(piece)) {
      if (reader.position() > kMaxFormatSize) break;
      std::uint32_t crc;
      if (stored.next(crc)) {
        std::uint32_t actual = crc32_block(0, piece.bytes.data(), piece.bytes.size());
        while (!piece.ends_block && reader.next(piece)) {
          actual = crc32_block(actual, piece.bytes.data(), piece.bytes.size());
        }
        if (!piece.ends_block) break;  // a failed read
        if (actual == crc) {
          packets.end_run();
          continue;
        }
        reader.rewind_block();
        if (!reader.next(piece)) break;  // a window that cannot be mapped again
      }
      packets.start(reader.block_start());
      packets.add(piece.bytes);
      while (!piece.ends_block && reader.next(piece)) packets.add(piece.bytes);
    }
  }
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
  if (reader.position() > kMaxFormatSize) {
    msg::too_large(filename);
    return -1;
  }
  packets.end_run();
  if (!packets.any() && reader.position() == header->file_size) {
    out.abandon();
    msg::files_identical();
    return -1;
  }
  out.seek(kFileSizeOffset);
  out.write_le32(static_cast<std::uint32_t>(reader.position()));
  if (const int err = out.finish(); err != 0) {
    msg::cant_write(patchfile, err);
    return -1;
  }
  return 0;
}

}  // namespace tald
