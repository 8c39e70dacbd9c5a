#include "fetch/scan.h"

#include <algorithm>
#include <cerrno>

#include "checksum/block_checksums.h"
#include "checksum/crc32.h"
#include "common/block_reader.h"
#include "index/background_digest.h"

namespace tald {

namespace {

class ScanSink {
 public:
  ScanSink(IndexFile& index, ScanResult& result, BackgroundDigest& digest)
      : index_(index), header_(index.header()), result_(result), digest_(digest) {}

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

 private:
  bool compare(std::uint32_t crc) {
    const std::uint64_t b = block_++;
    // The file's blocks past the good copy's end are cut off, not compared.
    if (b >= header_.block_count()) return true;
    std::uint32_t expected = 0;
    if (!index_.crc(b, expected)) {
      error_ = index_.error();
      return false;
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
  int error_ = 0;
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
    blocks_read = sink.blocks_read();
  }
  // What the file lacks of the good copy differs too.
  result.differ.add(std::min(blocks_read, header.block_count()), header.block_count());
  result.digest_whole = result.differ.empty() && result.checked == header.file_size;
  return ScanFault::kNone;
}

}  // namespace tald
