#include <algorithm>
#include <cstdint>
#include <cstring>

#include "inspect/input.h"
#include "inspect/inspect.h"
#include "inspect/messages.h"

namespace tald::inspect {

namespace {

// Entries read from each file at a time: reads this large cost what cmp's
// do, and equal stretches are passed over with one memcmp.
constexpr std::size_t kChunkEntries = std::size_t{64} << 10;

Status open_checksum_file(const char* path, Input& in) {
  switch (in.open(path)) {
    case Input::Opened::kOk:
      break;
    case Input::Opened::kFailed:
      return kTrouble;
    case Input::Opened::kUnknown:
      msg::not_a_checksum_file(path);
      return kTrouble;
  }
  if (in.kind() != Kind::kChecksum) {
    msg::not_a_checksum_file(path);
    return kTrouble;
  }
  return kWellFormed;
}

// A list of the wrong length cannot be compared block for block; a regular
// file tells its length up front, so this is found before any output.
bool report_if_malformed(const Input& in, std::uint64_t rest) {
  const ChecksumShape shape = ChecksumShape::of(in.header(), rest);
  if (shape.well_formed()) return false;
  msg::invalid_file("checksum", shape.fault(), in.path());
  return true;
}

// Gathers differing blocks into runs and hands each run to the report as a
// byte range of the longer file.
class Runs {
 public:
  Runs(Report& report, std::uint64_t block_size, std::uint64_t file_size)
      : report_(report), block_size_(block_size), file_size_(file_size) {}

  void differs(std::uint64_t block) {
    if (open_ && end_ == block) {
      ++end_;
      return;
    }
    flush();
    open_ = true;
    start_ = block;
    end_ = block + 1;
  }

  ComparisonSummary finish(std::uint64_t blocks_compared) {
    flush();
    summary_.blocks_compared = blocks_compared;
    return summary_;
  }

 private:
  void flush() {
    if (!open_) return;
    open_ = false;
    const std::uint64_t begin = start_ * block_size_;
    const std::uint64_t length = std::min(end_ * block_size_, file_size_) - begin;
    ++summary_.ranges;
    summary_.blocks += end_ - start_;
    summary_.bytes += length;
    report_.range({summary_.ranges, begin, length, length});
  }

  Report& report_;
  const std::uint64_t block_size_;
  const std::uint64_t file_size_;
  bool open_ = false;
  std::uint64_t start_ = 0, end_ = 0;
  ComparisonSummary summary_;
};

std::uint64_t entries_of(const FileHeader& header) {
  return (std::uint64_t{header.file_size} + header.block_size - 1) / header.block_size;
}

std::uint64_t block_length(const FileHeader& header, std::uint64_t block) {
  return std::min<std::uint64_t>(header.block_size, header.file_size - block * header.block_size);
}

}  // namespace

Status compare_checksum_files(const char* old_path, const char* new_path, Report& report) {
  Input in[2];
  for (int side = 0; side < 2; ++side) {
    const Status opened = open_checksum_file(side == 0 ? old_path : new_path, in[side]);
    if (opened != kWellFormed) return opened;
  }
  const FileHeader& a = in[0].header();
  const FileHeader& b = in[1].header();
  if (a.block_size != b.block_size) {
    msg::block_sizes_differ(old_path, new_path, a.block_size, b.block_size);
    return kTrouble;
  }
  for (const Input& side : in) {
    if (const auto rest = side.rest_size(); rest && report_if_malformed(side, *rest)) {
      return kTrouble;
    }
  }
  const std::uint64_t expected[2] = {entries_of(a), entries_of(b)};
  const std::uint64_t common = std::min(expected[0], expected[1]);
  const std::uint64_t all = std::max(expected[0], expected[1]);
  // Only the last block both files have can differ in length between them;
  // then it differs, whatever its checksums say.
  const std::uint64_t resized =
      common > 0 && block_length(a, common - 1) != block_length(b, common - 1) ? common - 1
                                                                               : UINT64_MAX;

  // Static: a run compares once, and memory that is always there cannot fail.
  static std::uint8_t buffers[2][kChunkEntries * 4];

  report.comparison_begin(
      {old_path, new_path, a.block_size, a.file_size, b.file_size, expected[0], expected[1]});
  Runs runs(report, a.block_size, std::max(a.file_size, b.file_size));
  for (std::uint64_t first = 0; first < all; first += kChunkEntries) {
    const std::uint64_t last = std::min<std::uint64_t>(all, first + kChunkEntries);
    std::uint64_t have[2];
    for (int side = 0; side < 2; ++side) {
      have[side] = expected[side] > first ? std::min(last, expected[side]) - first : 0;
      const std::size_t want = static_cast<std::size_t>(have[side] * 4);
      const std::size_t got = in[side].read(buffers[side], want);
      if (in[side].error() != 0) {
        in[side].report_error();
        return kTrouble;
      }
      if (got < want) {
        report_if_malformed(in[side], first * 4 + got);
        return kTrouble;
      }
    }
    const std::uint64_t both = std::min(have[0], have[1]);
    const bool holds_resized = resized >= first && resized < first + both;
    if (holds_resized || std::memcmp(buffers[0], buffers[1], both * 4) != 0) {
      for (std::uint64_t i = 0; i < both; ++i) {
        if (std::memcmp(buffers[0] + i * 4, buffers[1] + i * 4, 4) != 0 || first + i == resized) {
          runs.differs(first + i);
        }
      }
    }
    // Blocks only the longer file has.
    for (std::uint64_t block = first + both; block < last; ++block) runs.differs(block);
  }
  for (int side = 0; side < 2; ++side) {
    const std::uint64_t extra = in[side].skip(UINT64_MAX);
    if (in[side].error() != 0) {
      in[side].report_error();
      return kTrouble;
    }
    if (extra > 0) {
      report_if_malformed(in[side], expected[side] * 4 + extra);
      return kTrouble;
    }
  }
  const ComparisonSummary summary = runs.finish(all);
  report.comparison_end(summary);
  return summary.blocks == 0 ? kWellFormed : kFaulty;
}

}  // namespace tald::inspect
