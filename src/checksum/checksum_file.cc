#include "checksum/checksum_file.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <span>

#include "checksum/block_checksums.h"
#include "checksum/crc32.h"
#include "common/block_reader.h"
#include "common/file.h"
#include "common/le.h"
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
  // final_header: the header holds the input's true size and form; if not,
  // they are written back at the end, which a pipe cannot take.
  EntryWriter(OutputFile& out, const ChecksumFileHeader& header, bool final_header)
      : out_(out), header_(header), final_header_(final_header) {}

  // False when the output is a pipe and the header must be written back.
  bool add(std::uint32_t crc) {
    if (filled_ == sizeof buffer_ && !flush()) return false;
    store_le32(std::span(buffer_).subspan(filled_).first<4>(), crc);
    filled_ += 4;
    ++count_;
    return true;
  }

  bool add(std::span<const std::uint32_t> crcs) {
    while (!crcs.empty()) {
      if (filled_ == sizeof buffer_ && !flush()) return false;
      const std::size_t n = std::min(crcs.size(), (sizeof buffer_ - filled_) / 4);
      for (std::size_t i = 0; i < n; ++i) {
        store_le32(std::span(buffer_).subspan(filled_ + 4 * i).first<4>(), crcs[i]);
      }
      filled_ += 4 * n;
      count_ += n;
      crcs = crcs.subspan(n);
    }
    return true;
  }

  bool add(std::uint32_t crc, std::uint64_t count) {
    for (; count > 0; --count) {
      if (!add(crc)) return false;
    }
    return true;
  }

  // Writes what is left and makes the header true to an input of `length`
  // bytes. False as for add().
  bool finish(std::uint64_t length) {
    if (!flush()) return false;
    if (!header_written_) start();
    if (final_header_ || length == header_.file_size) return true;
    ChecksumFileHeader header = header_;
    header.file_size = length;
    header.form = form_for(length);
    // A stream that passed 4 GiB needs the wider header: the entries move
    // up to make room for it.
    if (header.form != header_.form) out_.move_up(header_.size(), header.size(), count_ * 4);
    out_.seek(0);
    out_.write(header.encode().bytes.data(), header.size());
    return true;
  }

 private:
  bool flush() {
    if (filled_ == 0) return true;
    if (!header_written_) {
      if (!final_header_ && !out_.seekable()) return false;
      start();
    }
    out_.write(buffer_, filled_);
    filled_ = 0;
    return true;
  }

  void start() {
    out_.write(header_.encode().bytes.data(), header_.size());
    header_written_ = true;
  }

  OutputFile& out_;
  const ChecksumFileHeader header_;
  const bool final_header_;
  bool header_written_ = false;
  std::uint8_t buffer_[65536];
  std::size_t filled_ = 0;
  std::uint64_t count_ = 0;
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
  OutputFile out;
  if (!out.open(checkfile)) {
    msg::cant_write(checkfile, errno);
    return -1;
  }
  // A regular file's or a device's length is known now, so the header goes
  // out final and the output is written front to back: a pipe can take it.
  // Anything else has its length, and with it the form, written back at the
  // end, which a pipe cannot take. A regular file that reports no length
  // may still turn out empty, so it is refused only at its first entry.
  const bool sized = have_status && st.sized();
  if (!sized && !(have_status && st.regular) && !out.seekable()) {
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
  // A stream is taken to fit the narrow form until its end says otherwise.
  const ChecksumFileHeader header{FileKind::kChecksum, sized ? form_for(st.size) : Form::kNarrow,
                                  sized ? st.size : 0, block_size};
  crc32_init_table();

  EntryWriter entries(out, header, sized);
  // Stops at a refusal or a failed write, told apart at the end.
  struct Sink {
    EntryWriter& entries;
    const OutputFile& out;
    bool refused = false;
    bool add(std::span<const std::uint32_t> crcs) {
      refused = !entries.add(crcs);
      return !refused && out.error() == 0;
    }
    bool add(std::uint32_t crc, std::uint64_t count) {
      refused = !entries.add(crc, count);
      return !refused && out.error() == 0;
    }
  } sink{entries, out};
  checksum_blocks(reader, block_size, sink);
  const bool refused = sink.refused;
  if (reader.error() != 0) {
    msg::cant_read(filename, reader.error());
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
