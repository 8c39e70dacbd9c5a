#include "checksum/checksum_file.h"

#include <algorithm>
#include <cerrno>
#include <span>

#include "checksum/crc32.h"
#include "common/block_reader.h"
#include "common/file.h"
#include "common/le32.h"
#include "common/messages.h"
#include "common/progress.h"

namespace tald {

namespace {

// Writes the header and the entries, a buffer of entries per write. The
// header goes out with the first entries (or at the end, for an empty
// input): that a file which reports no length (/proc) has contents is known
// only then, and a pipe must be refused before a byte is written.
class EntryWriter {
 public:
  EntryWriter(OutputFile& out, const ChecksumFileHeader& header) : out_(out), header_(header) {}

  // False when the output is a pipe and the length must be written back.
  bool add(std::uint32_t crc) {
    if (filled_ == sizeof buffer_ && !flush()) return false;
    store_le32(std::span(buffer_).subspan(filled_).first<4>(), crc);
    filled_ += 4;
    return true;
  }

  // Writes what is left and the true length, if the header's was not it.
  // False as for add().
  bool finish(std::uint64_t length) {
    if (!flush()) return false;
    if (!header_written_) start();
    if (length != header_.file_size) {
      out_.seek(kFileSizeOffset);
      out_.write_le32(static_cast<std::uint32_t>(length));
    }
    return true;
  }

 private:
  bool flush() {
    if (filled_ == 0) return true;
    if (!header_written_) {
      if (header_.file_size == 0 && !out_.seekable()) return false;
      start();
    }
    out_.write(buffer_, filled_);
    filled_ = 0;
    return true;
  }

  void start() {
    out_.write(header_.encode().data(), kHeaderSize);
    header_written_ = true;
  }

  OutputFile& out_;
  const ChecksumFileHeader& header_;
  bool header_written_ = false;
  std::uint8_t buffer_[65536];
  std::size_t filled_ = 0;
};

}  // namespace

int create_checksum_file(const char* filename, const char* checkfile, std::uint32_t block_size) {
  // Blocks of 0 bytes would record an empty file whatever the input holds.
  if (block_size == 0) {
    msg::cant_use_blocks(block_size, EINVAL);
    return -1;
  }
  InputFile in = InputFile::open(filename);
  if (!in) {
    msg::cant_read(filename, errno);
    return -1;
  }
  // Writing the output would replace the input before a byte of it is read.
  FileStatus st;
  const bool have_status = in.status(st);
  if (have_status && is_same_file(st, checkfile)) {
    msg::same_file(checkfile);
    return -1;
  }
  if (in.too_large_for_format()) {
    msg::too_large(filename);
    return -1;
  }
  OutputFile out;
  if (!out.open(checkfile)) {
    msg::cant_write(checkfile, errno);
    return -1;
  }
  // A regular file's length is known now, so the header goes out final and
  // the output is written front to back: a pipe can take it. Anything else
  // has its length written back at the end, which a pipe cannot take.
  const bool sized = have_status && st.regular;
  if (!sized && !out.seekable()) {
    out.abandon();
    msg::cant_write(checkfile, ESPIPE);
    return -1;
  }
  BlockReader reader(in, block_size, BlockReader::Mode::kStream);
  if (!reader.start()) {
    msg::cant_use_blocks(block_size, errno);
    return -1;
  }
  Progress progress("-c", filename, sized ? std::optional(st.size) : std::nullopt);
  reader.report_to(progress);
  const ChecksumFileHeader header{kChecksumMagic, static_cast<std::uint32_t>(sized ? st.size : 0),
                                  block_size};
  crc32_init_table();

  EntryWriter entries(out, header);
  bool refused = false;
  if (block_size <= BlockReader::kWindow) {
    // Small blocks come many at a time, straight from the window.
    const crc32_internal::Crc32Fn kernel = crc32_internal::selected_kernel().fn;
    std::span<const std::uint8_t> run;
    while (!refused && out.error() == 0 && reader.next_run(run)) {
      if (reader.position() > kMaxFormatSize) break;
      for (std::size_t at = 0; at < run.size() && !refused; at += block_size) {
        const std::size_t n = std::min<std::size_t>(block_size, run.size() - at);
        refused = !entries.add(kernel(0, run.data() + at, n));
      }
    }
  } else {
    // Larger ones in pieces, the checksum carried from one to the next.
    std::uint32_t crc = 0;
    BlockReader::Piece piece;
    while (!refused && out.error() == 0 && reader.next(piece)) {
      if (reader.position() > kMaxFormatSize) break;
      crc = crc32_block(crc, piece.bytes.data(), piece.bytes.size());
      if (piece.ends_block) {
        refused = !entries.add(crc);
        crc = 0;
      }
    }
  }
  if (reader.error() != 0) {
    msg::cant_read(filename, reader.error());
    return -1;
  }
  // A pipe or device can run past what the 32-bit size field holds.
  if (reader.position() > kMaxFormatSize) {
    msg::too_large(filename);
    return -1;
  }
  if (refused || !entries.finish(reader.position())) {
    out.abandon();
    msg::cant_write(checkfile, ESPIPE);
    return -1;
  }
  if (const int err = out.finish(); err != 0) {
    msg::cant_write(checkfile, err);
    return -1;
  }
  return 0;
}

}  // namespace tald
