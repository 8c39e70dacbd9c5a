#include <algorithm>
#include <cstdint>

#include "inspect/block_compare.h"
#include "inspect/input.h"
#include "inspect/inspect.h"
#include "inspect/messages.h"

namespace tald::inspect {

namespace {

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
  if (in.kind() != Kind::kChecksum && in.kind() != Kind::kTreeChecksum) {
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

}  // namespace

Status compare_checksum_files(const char* old_path, const char* new_path, Report& report) {
  Input in[2];
  for (int side = 0; side < 2; ++side) {
    const Status opened = open_checksum_file(side == 0 ? old_path : new_path, in[side]);
    if (opened != kWellFormed) return opened;
  }
  if (in[0].kind() != in[1].kind()) {
    msg::tree_and_file(old_path, new_path, in[0].kind() == Kind::kTreeChecksum);
    return kTrouble;
  }
  if (in[0].kind() == Kind::kTreeChecksum) return compare_tree_checksum_files(in, report);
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
  report.comparison_begin(
      {old_path, new_path, a.block_size, a.file_size, b.file_size, expected[0], expected[1]});
  Runs runs(report, a.block_size, std::max(a.file_size, b.file_size));
  const ListCompare compared = compare_checksum_lists(
      in, {ListSide{a.file_size, expected[0]}, ListSide{b.file_size, expected[1]}}, a.block_size,
      [&](std::uint64_t block) { runs.differs(block); });
  if (compared.outcome == ListCompare::kFailed) return kTrouble;
  if (compared.outcome == ListCompare::kShort) {
    report_if_malformed(in[compared.side], compared.at);
    return kTrouble;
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
  const ComparisonSummary summary = runs.finish(std::max(expected[0], expected[1]));
  report.comparison_end(summary);
  return summary.blocks == 0 ? kWellFormed : kFaulty;
}

}  // namespace tald::inspect
