#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "inspect/format.h"
#include "inspect/input.h"
#include "inspect/inspect.h"
#include "inspect/messages.h"
#include "inspect/patch_checker.h"
#include "patch/patch.h"

namespace tald::inspect {

namespace {

Status inspect_checksum_file(Input& in, Report& report) {
  const std::uint64_t rest = in.skip(UINT64_MAX);
  if (in.error() != 0) {
    in.report_error();
    return kTrouble;
  }
  const ChecksumFacts facts{in.path(), in.header(), ChecksumShape::of(in.header(), rest)};
  report.checksum_file(facts);
  return facts.shape.well_formed() ? kWellFormed : kFaulty;
}

Status inspect_patch(Input& in, Report& report) {
  report.patch_begin(in.path(), in.header());
  PatchChecker checker(in.header());
  PatchSummary& summary = checker.summary();
  bool cut = true;
  for (;;) {
    const FileHeader& header = in.header();
    const std::size_t head_size = packet_head_size(header.form);
    const std::size_t field_size = head_size / 2;
    std::uint8_t head[kMaxPacketHeadSize];
    const std::size_t got = in.read(head, head_size);
    if (in.error() != 0) break;
    if (got == 0) {  // the one regular end
      cut = false;
      break;
    }
    const std::uint64_t index = summary.packets + 1;
    if (got < field_size) {
      checker.cut(index, got, "offset", in.position());
      break;
    }
    if (got < head_size) {
      checker.cut(index, got - field_size, "length", in.position());
      break;
    }
    const auto [offset, length] = decode_packet_head(header.form, {head, head_size});
    ++summary.packets;
    checker.check(index, offset, length);
    const std::uint64_t present = in.skip(length);
    if (in.error() != 0) break;
    summary.data_bytes += present;
    report.packet({index, offset, length, present});
    if (present < length) {
      checker.cut(index, present, "data", in.position());
      break;
    }
  }
  if (in.error() != 0) {
    in.report_error();
    return kTrouble;
  }
  checker.end(cut);
  report.patch_end(summary);
  return summary.faults == 0 ? kWellFormed : kFaulty;
}

}  // namespace

Status inspect_file(const char* path, Report& report) {
  Input in;
  switch (in.open(path)) {
    case Input::Opened::kOk:
      break;
    case Input::Opened::kFailed:
      return kTrouble;
    case Input::Opened::kUnknown:
      msg::not_a_tald_file(path);
      return kTrouble;
  }
  if (is_tree(in.kind())) return inspect_tree_file(in, report);
  return in.kind() == Kind::kChecksum ? inspect_checksum_file(in, report)
                                      : inspect_patch(in, report);
}

}  // namespace tald::inspect
