/*
 * Downloads an index over HTTP into a file, checking its header as soon as the first
 * kIndexHeaderSize bytes arrive and refusing any body longer than the length that header gives.
 * IndexSink copies the header bytes aside, decodes them once they are complete, and writes every
 * accepted byte to the output file. restart() rewinds the file and forgets what was counted, so a
 * body begun again is written over from the start. download_index runs http_get with that sink,
 * then flushes the file so a late write error still counts as failure.
 */
#include "fetch/index_download.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "common/le.h"
#include "index/index_format.h"
#include "platform/http_source.h"

namespace tald {

namespace {

class IndexSink : public BodySink {
 public:
  explicit IndexSink(std::FILE* out) : out_(out) {}

  void restart() override {
    got_ = 0;
    length_.reset();
    why_.clear();
    if (std::fseek(out_, 0, SEEK_SET) != 0) fail(errno);
  }

  bool take(std::span<const std::uint8_t> bytes) override {
    if (!why_.empty()) return false;
    // Header bytes may arrive split across several calls; once the last of them lands the length
    // is known, and this chunk and every later one is checked against it.
    if (got_ < kIndexHeaderSize) {
      const std::size_t n =
          std::min(bytes.size(), static_cast<std::size_t>(kIndexHeaderSize - got_));
      std::memcpy(head_.data() + got_, bytes.data(), n);
      if (got_ + n == kIndexHeaderSize && !measure()) return false;
    }
    // Each accepted chunk was checked, so got_ never passes *length_: with a length of 1000 and
    // got_ at 900, a 200-byte chunk is refused.
    if (length_ && bytes.size() > *length_ - got_) {
      why_ = "it is longer than its header says";
      return false;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size()) return fail(errno);
    got_ += bytes.size();
    return true;
  }

  std::string why() const override { return why_; }

  // A body too short to hold a header is whole as far as can be told: the
  // index's own check refuses it.
  bool whole() const override { return !length_ || got_ == *length_; }

 private:
  // The length the header gives, once it is all there.
  bool measure() {
    const std::span<const std::uint8_t, kIndexHeaderSize> h(head_);
    IndexHeader guess;
    guess.file_size = load_le64(h.subspan<8, 8>());
    guess.block_size = load_le32(h.subspan<16, 4>());
    guess.segment_blocks = load_le32(h.subspan<20, 4>());
    // A zero block size or segment count is refused as kBlockSize without decoding.
    IndexFault fault = IndexFault::kBlockSize;
    if (guess.block_size != 0 && guess.segment_blocks != 0) {
      IndexHeader checked;
      fault = decode_index_header(h, guess.index_length(), checked);
    }
    if (fault != IndexFault::kNone) {
      why_ = std::string("not a valid index (") + describe(fault) + ")";
      return false;
    }
    length_ = guess.index_length();
    return true;
  }

  bool fail(int errnum) {
    // Keeps the first reason only; an errno of 0 becomes EIO so why is never left empty.
    if (why_.empty()) why_ = std::strerror(errnum != 0 ? errnum : EIO);
    return false;
  }

  std::FILE* out_;
  std::array<std::uint8_t, kIndexHeaderSize> head_{};
  std::uint64_t got_ = 0;
  std::optional<std::uint64_t> length_;
  std::string why_;
};

}  // namespace

bool download_index(const std::string& url, const TransportOptions& options, std::FILE* out,
                    std::string& why) {
  IndexSink sink(out);
  if (!http_get(url, options, sink, why)) return false;
  // fflush pushes buffered bytes out so a write error shows up here rather than being lost at
  // close.
  if (std::fflush(out) != 0 || std::ferror(out)) {
    why = std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

}  // namespace tald
