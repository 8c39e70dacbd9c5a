#include "checksum/checksum_file.h"

#include <sys/stat.h>

#include <cerrno>

#include "checksum/crc32.h"
#include "common/block_reader.h"
#include "common/file.h"
#include "common/messages.h"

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
  // Opening the output would empty the input before a byte of it is read.
  struct stat st;
  if (in.stat(st) && is_same_file(st, checkfile)) {
    msg::same_file(checkfile);
    return -1;
  }
  if (in.too_large_for_format()) {
    msg::too_large(filename);
    return -1;
  }
  OutputFile out = OutputFile::create(checkfile);
  if (!out) {
    msg::cant_write(checkfile, errno);
    return -1;
  }
  out.write(ChecksumFileHeader{kChecksumMagic, 0, block_size}.encode().data(), kHeaderSize);
  crc32_init_table();

  BlockReader reader(in, block_size);
  if (!reader.allocate()) {
    // The header stays behind: it reads as the checksum file of an empty input.
    msg::cant_use_blocks(block_size, errno);
    (void)out.finish();
    return -1;
  }
  for (auto block = reader.next(); !block.empty() && out.error() == 0; block = reader.next()) {
    // A pipe or device can run past what the 32-bit size field holds.
    if (reader.total() > kMaxFormatSize) {
      msg::too_large(filename);
      return -1;
    }
    out.write_le32(crc32_block(0, block.data(), block.size()));
  }
  if (reader.error() != 0) {
    msg::cant_read(filename, reader.error());
    return -1;
  }
  out.seek(kFileSizeOffset);
  out.write_le32(static_cast<std::uint32_t>(reader.total()));
  if (const int err = out.finish(); err != 0) {
    msg::cant_write(checkfile, err);
    return -1;
  }
  return 0;
}

}  // namespace tald
