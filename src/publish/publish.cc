#include "publish/publish.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "checksum/block_checksums.h"
#include "checksum/crc32.h"
#include "common/block_reader.h"
#include "common/file.h"
#include "common/le.h"
#include "common/messages.h"
#include "common/progress.h"
#include "index/background_digest.h"
#include "index/index_format.h"
#include "platform/sha256.h"

namespace tald {

namespace {

// Writes the lists of an index as they come: the segments' digests and the
// blocks' CRCs, each a buffer at a time, at their places. A good copy whose
// size is known has those places from the start. One whose size is not (a
// pipe) has its CRCs written straight after the header and its digests
// kept, 32 bytes a segment, until its end moves the CRCs up to make room.
class IndexWriter {
 public:
  IndexWriter(OutputFile& out, const IndexHeader& header, bool sized)
      : out_(out), header_(header), sized_(sized) {
    out_.write(header_.encode().data(), kIndexHeaderSize);
  }

  void add(std::uint32_t crc) {
    if (crc_filled_ == sizeof crc_buffer_) flush_crcs();
    store_le32(std::span(crc_buffer_).subspan(crc_filled_).first<4>(), crc);
    crc_filled_ += 4;
  }

  void add_segment(const Sha256Digest& digest) {
    if (!sized_) {
      held_.push_back(digest);
      return;
    }
    if (segment_filled_ == sizeof segment_buffer_) flush_segments();
    std::copy(digest.begin(), digest.end(), segment_buffer_ + segment_filled_);
    segment_filled_ += digest.size();
  }

  // Writes what is left and the header of a good copy of `size` bytes.
  void finish(std::uint64_t size, const Sha256Digest& whole) {
    flush_crcs();
    flush_segments();
    IndexHeader header = header_;
    header.file_size = size;
    header.whole = whole;
    if (!sized_) {
      const std::uint64_t crc_bytes = crcs_done_ * 4;
      out_.move_up(kIndexHeaderSize, header.crc_offset(0), crc_bytes);
      out_.seek(kIndexHeaderSize);
      for (const Sha256Digest& d : held_) out_.write(d.data(), d.size());
      out_.seek(header.crc_offset(0) + crc_bytes);
    }
    out_.seek(0);
    out_.write(header.encode().data(), kIndexHeaderSize);
  }

 private:
  void flush_crcs() {
    if (crc_filled_ == 0) return;
    const std::uint64_t at =
        sized_ ? header_.crc_offset(crcs_done_) : kIndexHeaderSize + 4 * crcs_done_;
    if (out_.tell() != at) out_.seek(at);
    out_.write(crc_buffer_, crc_filled_);
    crcs_done_ += crc_filled_ / 4;
    crc_filled_ = 0;
  }

  void flush_segments() {
    if (segment_filled_ == 0) return;
    const std::uint64_t at = header_.segment_hash_offset(segments_done_);
    if (out_.tell() != at) out_.seek(at);
    out_.write(segment_buffer_, segment_filled_);
    segments_done_ += segment_filled_ / kSegmentHashSize;
    segment_filled_ = 0;
  }

  OutputFile& out_;
  const IndexHeader header_;
  const bool sized_;
  std::uint8_t crc_buffer_[65536];
  std::size_t crc_filled_ = 0;
  std::uint64_t crcs_done_ = 0;
  std::uint8_t segment_buffer_[65536];
  std::size_t segment_filled_ = 0;
  std::uint64_t segments_done_ = 0;
  std::vector<Sha256Digest> held_;
};

// Takes each block's CRC and, beside them, the bytes: the segments' digests
// here, the whole copy's on the worker.
class PublishSink {
 public:
  PublishSink(IndexWriter& writer, const OutputFile& out, std::uint64_t segment_bytes,
              BackgroundDigest& whole)
      : writer_(writer), out_(out), segment_bytes_(segment_bytes), whole_(whole) {}

  bool add(std::span<const std::uint32_t> crcs) {
    for (std::uint32_t crc : crcs) writer_.add(crc);
    return out_.error() == 0;
  }

  bool add(std::uint32_t crc, std::uint64_t count) {
    for (; count > 0; --count) writer_.add(crc);
    return out_.error() == 0;
  }

  void see(std::span<const std::uint8_t> bytes, std::uint64_t zeros) {
    whole_.post(bytes, zeros);
    while (zeros > 0) {
      const std::uint64_t n = std::min(zeros, segment_bytes_ - filled_);
      segment_.update_zeros(n);
      zeros -= n;
      advance(n);
    }
    while (!bytes.empty()) {
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), segment_bytes_ - filled_));
      segment_.update(bytes.first(n));
      bytes = bytes.subspan(n);
      advance(n);
    }
  }

  void seen() { whole_.wait(); }

  // The last segment, if it is short.
  void finish() {
    if (filled_ > 0) writer_.add_segment(segment_.finish());
    filled_ = 0;
  }

  bool ok() const { return segment_.ok(); }

 private:
  void advance(std::uint64_t n) {
    filled_ += n;
    if (filled_ == segment_bytes_) {
      writer_.add_segment(segment_.finish());
      filled_ = 0;
    }
  }

  IndexWriter& writer_;
  const OutputFile& out_;
  const std::uint64_t segment_bytes_;
  BackgroundDigest& whole_;
  Sha256 segment_;
  std::uint64_t filled_ = 0;
};

// The name as sha256sum writes it: a backslash or a line break in it is
// escaped, and the line then starts with a backslash, so that every name
// reads back as it was.
std::string sum_line(const Sha256Digest& digest, const char* name) {
  std::string escaped;
  bool escapes = false;
  for (const char* p = name; *p != '\0'; ++p) {
    switch (*p) {
      case '\\':
        escaped += "\\\\";
        escapes = true;
        break;
      case '\n':
        escaped += "\\n";
        escapes = true;
        break;
      case '\r':
        escaped += "\\r";
        escapes = true;
        break;
      default:
        escaped += *p;
    }
  }
  const auto hex = to_hex(digest);
  std::string line = escapes ? "\\" : "";
  line.append(hex.data(), hex.size()).append("  ").append(escaped).append("\n");
  return line;
}

}  // namespace

int publish_index(const PublishCommand& cmd) {
  const std::uint32_t block_size = cmd.block_size != 0 ? cmd.block_size : kDefaultIndexBlock;
  InputFile in = InputFile::open(cmd.good);
  if (!in) {
    msg::cant_read(cmd.good, errno);
    return 1;
  }
  FileStatus st;
  const bool have_status = in.status(st);
  if (have_status && is_same_file(st, cmd.index)) {
    msg::same_file(cmd.index);
    return 1;
  }
  OutputFile out;
  if (!out.open(cmd.index)) {
    msg::cant_write(cmd.index, errno);
    return 1;
  }
  // The whole copy's digest leads the index and is known only at the end.
  if (!out.seekable()) {
    out.abandon();
    msg::cant_write(cmd.index, ESPIPE);
    return 1;
  }
  const bool sized = have_status && st.sized();
  BlockReader reader(in, block_size, BlockReader::Mode::kStream);
  if (!reader.start()) {
    msg::cant_use_blocks(block_size, errno);
    return 1;
  }
  Progress progress("reading", cmd.good, sized ? std::optional(st.size) : std::nullopt);
  reader.report_to(progress);
  crc32_init_table();

  IndexHeader header;
  header.file_size = sized ? st.size : 0;
  header.block_size = block_size;
  header.segment_blocks = segment_blocks_for(block_size, cmd.segment_bytes);
  BackgroundDigest whole;
  IndexWriter writer(out, header, sized);
  PublishSink sink(writer, out, header.segment_bytes(), whole);
  if (!whole.sha().ok() || !sink.ok()) {
    out.abandon();
    msg::cant_use_blocks(block_size, ENOMEM);
    return 1;
  }
  checksum_blocks(reader, block_size, sink);
  if (reader.error() != 0) {
    out.abandon();
    msg::cant_read(cmd.good, reader.error());
    return 1;
  }
  sink.finish();
  const Sha256Digest digest = whole.sha().finish();
  writer.finish(reader.position(), digest);
  if (const int err = out.finish(); err != 0) {
    msg::cant_write(cmd.index, err);
    return 1;
  }
  const std::string line = sum_line(digest, cmd.good);
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
    msg::cant_write("standard output", errno);
    return 1;
  }
  return 0;
}

}  // namespace tald
