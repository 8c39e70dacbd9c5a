#include <sys/stat.h>

#include <cerrno>

#include "checksum/checksum_file.h"
#include "checksum/crc32.h"
#include "common/block_reader.h"
#include "common/file.h"
#include "common/messages.h"
#include "patch/patch.h"

namespace tald {

namespace {

// Writes the packets of one patch. A packet's length is known only when its
// run of differing blocks ends, so it is written back in place then.
class PacketWriter {
 public:
  explicit PacketWriter(OutputFile& out) : out_(out) {}

  void add(std::uint64_t offset, std::span<const std::uint8_t> block) {
    if (!open_) {
      out_.write_le32(static_cast<std::uint32_t>(offset));
      length_pos_ = out_.tell();
      out_.write_le32(0);
      length_ = 0;
      open_ = true;
      any_ = true;
    }
    out_.write(block.data(), block.size());
    length_ += static_cast<std::uint32_t>(block.size());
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
  bool open_ = false;
  bool any_ = false;
  std::int64_t length_pos_ = 0;
  std::uint32_t length_ = 0;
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
  struct stat good_st, check_st;
  if ((good.stat(good_st) && is_same_file(good_st, patchfile)) ||
      (check.stat(check_st) && is_same_file(check_st, patchfile))) {
    msg::same_file(patchfile);
    return -1;
  }
  if (good.too_large_for_format()) {
    msg::too_large(filename);
    return -1;
  }
  BlockReader reader(good, header->block_size);
  if (!reader.allocate()) {
    msg::cant_use_blocks(header->block_size, errno);
    return -1;
  }
  OutputFile out = OutputFile::create(patchfile);
  if (!out) {
    msg::cant_open(patchfile, errno);
    return -1;
  }
  out.write(PatchFileHeader{kPatchMagic, header->file_size, header->block_size}.encode().data(),
            kHeaderSize);
  crc32_init_table();

  // The k-th block of the good copy meets the k-th stored checksum. Once the
  // list runs out, the damaged copy has nothing there: every block differs.
  PacketWriter packets(out);
  bool stored_left = true;
  for (auto block = reader.next(); !block.empty() && out.error() == 0; block = reader.next()) {
    if (reader.total() > kMaxFormatSize) {
      msg::too_large(filename);
      return -1;
    }
    std::uint32_t stored = 0;
    if (stored_left && !check.read_le32(stored)) {
      if (check.error() != 0) {
        msg::cant_read(checkfile, check.error());
        return -1;
      }
      stored_left = false;
    }
    if (stored_left && crc32_block(0, block.data(), block.size()) == stored) {
      packets.end_run();
    } else {
      packets.add(reader.total() - block.size(), block);
    }
  }
  if (reader.error() != 0) {
    msg::cant_read(filename, reader.error());
    return -1;
  }
  packets.end_run();
  if (!packets.any() && reader.total() == header->file_size) {
    out.abandon();
    msg::files_identical();
    return -1;
  }
  out.seek(kFileSizeOffset);
  out.write_le32(static_cast<std::uint32_t>(reader.total()));
  if (const int err = out.finish(); err != 0) {
    msg::cant_write(patchfile, err);
    return -1;
  }
  return 0;
}

}  // namespace tald
