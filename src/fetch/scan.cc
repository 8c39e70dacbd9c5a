#include "fetch/scan.h"

#include <algorithm>
#include <cerrno>

#include "checksum/block_checksums.h"
#include "checksum/crc32.h"
#include "common/block_reader.h"
#include "common/messages.h"
#include "index/background_digest.h"

namespace tald {

namespace {

class ScanSink {
 public:
  ScanSink(IndexFile& index, ScanResult& result, BackgroundDigest& digest)
      : index_(index),
        header_(index.header()),
        result_(result),
        digest_(digest),
        tail_start_(header_.file_size - header_.file_size % header_.block_size) {}

  bool add(std::span<const std::uint32_t> crcs) {
    for (const std::uint32_t crc : crcs) {
      if (!compare(crc)) return false;
    }
    return true;
  }

  bool add(std::uint32_t crc, std::uint64_t count) {
    for (; count > 0; --count) {
      if (!compare(crc)) return false;
    }
    return true;
  }

  void see(std::span<const std::uint8_t> bytes, std::uint64_t zeros) {
    const std::uint64_t n = zeros > 0 ? zeros : bytes.size();
    // The good copy's last block, where it is short, against as much of the
    // file: a longer file's block there holds more than the good copy's.
    if (position_ < header_.file_size && position_ + n > tail_start_) {
      const std::uint64_t from = std::max(position_, tail_start_);
      const std::uint64_t to = std::min(position_ + n, header_.file_size);
      tail_crc_ = zeros > 0 ? crc32_zeros(tail_crc_, to - from)
                            : crc32_block(tail_crc_, bytes.data() + (from - position_), to - from);
    }
    if (!stopped_ && position_ < header_.file_size) {
      // A block whose CRC differs may start in these bytes: the state before
      // them is where the check of the repair would go on from.
      if (position_ % header_.block_size == 0) {
        result_.digest.copy_from(digest_.sha());
        result_.checked = position_;
      }
      const std::uint64_t take = std::min(n, header_.file_size - position_);
      digest_.post(bytes.first(zeros > 0 ? 0 : static_cast<std::size_t>(take)),
                   zeros > 0 ? take : 0);
    }
    position_ += n;
  }

  void seen() {
    digest_.wait();
    if (differed_) stopped_ = true;
  }

  // Where the digest stands when the read ends with no block differing.
  void finish() {
    if (stopped_) return;
    result_.digest.copy_from(digest_.sha());
    result_.checked = std::min(position_, header_.file_size);
  }

  bool stopped() const { return stopped_; }
  std::uint64_t blocks_read() const { return block_; }
  int error() const { return error_; }
  bool past_end() const { return past_end_; }

 private:
  bool compare(std::uint32_t crc) {
    const std::uint64_t b = block_++;
    // The file's blocks past the good copy's end are cut off, or, on a
    // device, left as they are: no need to read them.
    if (b >= header_.block_count()) {
      past_end_ = true;
      return false;
    }
    std::uint32_t expected = 0;
    if (!index_.crc(b, expected)) {
      error_ = index_.error();
      return false;
    }
    if (b == header_.block_count() - 1 && tail_start_ < header_.file_size &&
        position_ > header_.file_size) {
      crc = tail_crc_;
    }
    if (crc != expected) {
      result_.differ.add(b, b + 1);
      differed_ = true;
    }
    return true;
  }

  IndexFile& index_;
  const IndexHeader& header_;
  ScanResult& result_;
  BackgroundDigest& digest_;
  std::uint64_t position_ = 0;
  std::uint64_t block_ = 0;
  bool differed_ = false;
  bool stopped_ = false;
  bool past_end_ = false;
  int error_ = 0;
  // Where the good copy's last block starts if it is short (else its end),
  // and the CRC of the file's bytes from there to the good copy's end.
  const std::uint64_t tail_start_;
  std::uint32_t tail_crc_ = 0;
};

}  // namespace

ScanFault scan_file(InputFile* file, IndexFile& index, Progress& progress, ScanResult& result,
                    int& error) {
  const IndexHeader& header = index.header();
  crc32_init_table();
  result.file_size = 0;
  result.checked = 0;
  result.digest.restart();
  std::uint64_t blocks_read = 0;
  if (file != nullptr) {
    BlockReader reader(*file, header.block_size, BlockReader::Mode::kStream);
    if (!reader.start()) {
      error = errno;
      return ScanFault::kFile;
    }
    reader.report_to(progress);
    BackgroundDigest digest;
    if (!digest.sha().ok() || !result.digest.ok()) {
      error = ENOMEM;
      return ScanFault::kFile;
    }
    ScanSink sink(index, result, digest);
    checksum_blocks(reader, header.block_size, sink);
    if (sink.error() != 0) {
      error = sink.error();
      return ScanFault::kIndex;
    }
    if (reader.error() != 0) {
      error = reader.error();
      return ScanFault::kFile;
    }
    sink.finish();
    result.file_size = reader.position();
    // Read no further than the good copy's end: the file's length is its own.
    FileStatus st;
    if (sink.past_end()) {
      if (!file->status(st)) {
        error = errno;
        return ScanFault::kFile;
      }
      if (st.size <= header.file_size) {
        error = msg::kFileChanged;
        return ScanFault::kFile;
      }
      result.file_size = st.size;
    }
    blocks_read = sink.blocks_read();
  }
  // What the file lacks of the good copy differs too.
  result.differ.add(std::min(blocks_read, header.block_count()), header.block_count());
  result.digest_whole = result.differ.empty() && result.checked == header.file_size;
  return ScanFault::kNone;
}

}  // namespace tald
