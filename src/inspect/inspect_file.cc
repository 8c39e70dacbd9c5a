#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "inspect/format.h"
#include "inspect/input.h"
#include "inspect/inspect.h"
#include "inspect/messages.h"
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

// Checks each packet against the rules of the format as it comes, keeping
// only the packet before it.
class PatchChecker {
 public:
  explicit PatchChecker(const FileHeader& header) : header_(header) {}

  void check(std::uint64_t index, std::uint64_t offset, std::uint64_t length) {
    const std::string fault = rule_broken(index, offset, length);
    previous_ = {offset, offset + length};
    if (!fault.empty()) add_fault(index, fault);
  }

  // A cut: "ends 3 bytes into packet 7's data, at byte 80 213".
  void cut(std::uint64_t index, std::uint64_t into, const char* part, std::uint64_t at) {
    const std::string where = "packet " + grouped(index) + "'s " + part;
    add_fault(index, (into == 0 ? "ends before " + where
                                : "ends " + count(into, "byte", "bytes") + " into " + where) +
                         ", at byte " + grouped(at));
  }

  // A wide patch says how many packets it holds; one cut short already
  // has its fault.
  void end(bool cut) {
    if (header_.form != Form::kWide || cut || summary_.packets == header_.packet_count) return;
    // The first packet too many, or the first one missing.
    const std::uint64_t index = std::min(summary_.packets, header_.packet_count) + 1;
    add_fault(index, "holds " + count(summary_.packets, "packet", "packets") +
                         ", the header says " + grouped(header_.packet_count));
  }

  PatchSummary& summary() { return summary_; }

 private:
  struct Extent {
    std::uint64_t offset, end;
  };

  std::string rule_broken(std::uint64_t index, std::uint64_t offset, std::uint64_t length) const {
    const std::uint64_t block = header_.block_size;
    const std::uint64_t file_size = header_.file_size;
    const std::string packet = "packet " + grouped(index);
    if (length == 0) return packet + " is empty";
    if (offset % block != 0) {
      return packet + " starts at byte " + grouped(offset) + ", not on a block boundary";
    }
    if (previous_) {
      const std::string before = "packet " + grouped(index - 1);
      if (offset < previous_->offset) {
        return "packets out of order: " + packet + " starts at byte " + grouped(offset) +
               ", before " + before + " at byte " + grouped(previous_->offset);
      }
      if (offset < previous_->end) {
        return packet + " starts at byte " + grouped(offset) + ", inside " + before +
               ", which ends at byte " + grouped(previous_->end);
      }
      if (offset == previous_->end) {
        return packet + " starts right where " + before + " ends, at byte " + grouped(offset) +
               ", with no block between them";
      }
      if (offset - previous_->end < block) {
        return packet + " starts at byte " + grouped(offset) + ", less than a block after " +
               before + " ends at byte " + grouped(previous_->end);
      }
    }
    if (length > file_size || offset > file_size - length) {
      if (length > ~offset) return packet + " ends past the largest offset a file can have";
      return packet + " ends at byte " + grouped(offset + length) + ", beyond the file size (" +
             grouped(file_size) + ")";
    }
    if (length % block != 0 && offset + length != file_size) {
      return packet + " is " + count(length, "byte", "bytes") +
             " long, not whole blocks, and does not end at the file size";
    }
    return "";
  }

  void add_fault(std::uint64_t index, const std::string& text) {
    if (summary_.faults++ == 0) {
      summary_.first_fault = text;
      summary_.fault_packet = index;
    }
  }

  const FileHeader header_;
  std::optional<Extent> previous_;
  PatchSummary summary_;
};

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
  return in.kind() == Kind::kChecksum ? inspect_checksum_file(in, report)
                                      : inspect_patch(in, report);
}

}  // namespace tald::inspect
