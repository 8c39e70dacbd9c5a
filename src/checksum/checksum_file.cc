#include "checksum/checksum_file.h"

#include <cerrno>

#include "checksum/crc32.h"
#include "common/block_reader.h"
#include "common/file.h"
#include "common/messages.h"
#include "common/progress.h"

namespace tald {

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

  // The header goes out with the first entry (or at the end, for an empty
  // input): a file that reports no length yet has contents (/proc) is known
  // only then, and a pipe must be refused before a byte is written.
  bool header_written = false;
  std::uint32_t crc = 0;
  BlockReader::Piece piece;
  while (out.error() == 0 && reader.next(piece)) {
    // A pipe or device can run past what the 32-bit size field holds.
    if (reader.position() > kMaxFormatSize) {
      msg::too_large(filename);
      return -1;
    }
    crc = crc32_block(crc, piece.bytes.data(), piece.bytes.size());
    if (!piece.ends_block) continue;
    if (!header_written) {
      if (header.file_size == 0 && !out.seekable()) {
        out.abandon();
        msg::cant_write(checkfile, ESPIPE);
        return -1;
      }
      out.write(header.encode().data(), kHeaderSize);
      header_written = true;
    }
    out.write_le32(crc);
    crc = 0;
  }
  if (reader.error() != 0) {
    msg::cant_read(filename, reader.error());
    return -1;
  }
  if (!header_written) {
    out.write(header.encode().data(), kHeaderSize);
  } else if (reader.position() != header.file_size) {
    out.seek(kFileSizeOffset);
    out.write_le32(static_cast<std::uint32_t>(reader.position()));
  }
  if (const int err = out.finish(); err != 0) {
    msg::cant_write(checkfile, err);
    return -1;
  }
  return 0;
}

}  // namespace tald
