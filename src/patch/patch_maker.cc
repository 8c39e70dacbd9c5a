#include <cerrno>
#include <optional>

#include "checksum/crc32.h"
#include "common/block_reader.h"
#include "common/file.h"
#include "common/header.h"
#include "common/messages.h"
#include "common/progress.h"
#include "patch/block_diff.h"
#include "patch/patch.h"

namespace tald {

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
  const auto header = read_header(check, FileKind::kChecksum);
  if (check.error() != 0) {
    msg::cant_read(checkfile, check.error());
    return -1;
  }
  if (!header) {
    msg::invalid_checksum_file(checkfile);
    return -1;
  }
  FileStatus good_st, check_st;
  const bool have_status = good.status(good_st);
  if ((have_status && is_same_file(good_st, patchfile)) ||
      (check.status(check_st) && is_same_file(check_st, patchfile))) {
    msg::same_file(patchfile);
    return -1;
  }
  BlockReader reader(good, header->block_size, BlockReader::Mode::kReplay);
  if (!reader.start()) {
    msg::cant_use_blocks(header->block_size, errno);
    return -1;
  }
  OutputFile out;
  if (!open_patch_output(out, patchfile)) return -1;
  // The form follows the good copy's size, whatever the checksum file's; a
  // good copy whose size is known only at its end is taken to fit the
  // narrow form until it passes 4 GiB.
  const bool sized = have_status && good_st.sized();
  PatchFileHeader patch{FileKind::kPatch, sized ? form_for(good_st.size) : Form::kNarrow,
                        header->file_size, header->block_size, 0};
  out.write(patch.encode().bytes.data(), patch.size());
  crc32_init_table();

  Progress progress("-p", filename, sized ? std::optional(good_st.size) : std::nullopt);
  reader.report_to(progress);
  PacketWriter packets(out, patch.form, progress);
  StoredChecksums stored(check);
  write_differing_blocks(reader, header->block_size, stored, packets);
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
  if (packets.count() == 0 && reader.position() == header->file_size) {
    out.abandon();
    msg::files_identical();
    return -1;
  }
  patch.file_size = reader.position();
  if (form_for(patch.file_size) == Form::kWide) packets.widen();
  patch.form = packets.form();
  patch.packet_count = packets.count();
  out.seek(0);
  out.write(patch.encode().bytes.data(), patch.size());
  if (const int err = out.finish(); err != 0) {
    msg::cant_write(patchfile, err);
    return -1;
  }
  return 0;
}

}  // namespace tald
