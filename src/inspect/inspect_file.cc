/*
 * Explains one checksum file, patch or index after Input::open has identified it, and returns
 * kWellFormed, kFaulty or kTrouble. The body of a checksum file or index is only measured, by
 * skipping to its end. A patch is walked packet by packet: each head is decoded and its data
 * skipped, while PatchChecker judges offsets, lengths and cuts and the Report writes each packet
 * as it comes. Tree files are handed on to inspect_tree_file.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "common/le.h"
#include "index/index_format.h"
#include "inspect/format.h"
#include "inspect/input.h"
#include "inspect/inspect.h"
#include "inspect/messages.h"
#include "inspect/patch_checker.h"
#include "patch/patch.h"

namespace tald::inspect {

namespace {

Status inspect_checksum_file(Input& in, Report& report) {
  // Skipping to the end yields the body's length, whether sought over or read over. ChecksumShape
  // judges the file from that length alone.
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
  // This stays true unless the loop ends exactly at a packet boundary, so every other way out
  // counts as a cut.
  bool cut = true;
  for (;;) {
    const FileHeader& header = in.header();
    const std::size_t head_size = packet_head_size(header.form);
    // A packet head is two equal-sized fields, the offset and then the length.
    const std::size_t field_size = head_size / 2;
    std::uint8_t head[kMaxPacketHeadSize];
    const std::size_t got = in.read(head, head_size);
    if (in.error() != 0) break;
    if (got == 0) {  // the one regular end
      cut = false;
      break;
    }
    // Packets are numbered from 1 in the report and in faults.
    const std::uint64_t index = summary.packets + 1;
    // Fewer bytes than one field means the offset itself is cut, with got of its bytes present.
    if (got < field_size) {
      checker.cut(index, got, "offset", in.position());
      break;
    }
    if (got < head_size) {
      // The offset is whole here, and got − field_size bytes of the length are present.
      checker.cut(index, got - field_size, "length", in.position());
      break;
    }
    const auto [offset, length] = decode_packet_head(header.form, {head, head_size});
    // The packet is counted before it is checked, so a faulty packet is still counted and still
    // written.
    ++summary.packets;
    checker.check(index, offset, length);
    // The data is passed over, never kept. A present value below length means the file ended
    // inside the data.
    const std::uint64_t present = in.skip(length);
    if (in.error() != 0) break;
    summary.data_bytes += present;
    report.packet({index, offset, length, present});
    if (present < length) {
      checker.cut(index, present, "data", in.position());
      break;
    }
  }
  // A read failure outranks any fault found so far: nothing more is judged, and the result is
  // kTrouble.
  if (in.error() != 0) {
    in.report_error();
    return kTrouble;
  }
  // end is told whether the file stopped at a packet boundary.
  checker.end(cut);
  report.patch_end(summary);
  return summary.faults == 0 ? kWellFormed : kFaulty;
}

// The header's fields as they stand, and what is wrong with them, in the
// order a reader refuses them.
Status inspect_index(Input& in, Report& report) {
  const auto& bytes = in.index_header();
  // Only the body's length is needed here, because Input::open already read the header in full.
  const std::uint64_t rest = in.skip(UINT64_MAX);
  if (in.error() != 0) {
    in.report_error();
    return kTrouble;
  }
  const std::span<const std::uint8_t, kIndexHeaderSize> header(bytes);
  IndexFacts facts{};
  facts.path = in.path();
  // All fields are little-endian: version at bytes 6 to 7, file size at 8 to 15, block size at 16
  // to 19, segment blocks at 20 to 23, digest at 24 to 27, and the whole file's SHA-256 from byte
  // 28 to the header's end.
  facts.version = static_cast<std::uint16_t>(bytes[6] | bytes[7] << 8);
  facts.file_size = load_le64(header.subspan<8, 8>());
  facts.block_size = load_le32(header.subspan<16, 4>());
  facts.segment_blocks = load_le32(header.subspan<20, 4>());
  facts.digest = load_le32(header.subspan<24, 4>());
  Sha256Digest whole;
  std::copy(bytes.begin() + 28, bytes.end(), whole.begin());
  const auto hex = to_hex(whole);
  facts.whole.assign(hex.data(), hex.size());
  // This is the whole file's length, header included, which decode_index_header compares with what
  // the header implies.
  facts.length = kIndexHeaderSize + rest;

  IndexHeader decoded;
  // fault names the first check that fails. The counts below are worked out separately, so they
  // can be shown even for a faulty header.
  const IndexFault fault = decode_index_header(header, facts.length, decoded);
  // Counts only where the sizes allow them; the length's check says more.
  if (facts.block_size > 0 && facts.block_size <= kMaxIndexBlock && facts.segment_blocks > 0 &&
      std::uint64_t{facts.block_size} * facts.segment_blocks <= kMaxSegmentBytes &&
      facts.file_size >> 63 == 0) {
    // Inside these bounds, the block and segment counts can be taken from the raw fields without
    // the header passing every check.
    IndexHeader h;
    h.file_size = facts.file_size;
    h.block_size = facts.block_size;
    h.segment_blocks = facts.segment_blocks;
    facts.blocks = h.block_count();
    facts.segments = h.segment_count();
    // expected stays 0 unless the total length fits in 64 bits. The kLength text then says the
    // header asks for more than any file holds.
    if (facts.blocks <= (UINT64_MAX - kIndexHeaderSize - kSegmentHashSize * facts.segments) / 4) {
      facts.expected = h.index_length();
    }
  }
  switch (fault) {
    case IndexFault::kNone:
      break;
    case IndexFault::kVersion:
      // Each text ends with the value that was refused, and the size faults also give the allowed
      // range.
      facts.fault = std::string(describe(fault)) + " " + grouped(facts.version);
      break;
    case IndexFault::kDigest:
      facts.fault = std::string(describe(fault)) + " " + grouped(facts.digest);
      break;
    case IndexFault::kBlockSize:
      facts.fault = std::string(describe(fault)) + ": " + count(facts.block_size, "byte", "bytes") +
                    ", from 1 to " + grouped(kMaxIndexBlock);
      break;
    case IndexFault::kSegment:
      facts.fault = std::string(describe(fault)) + ": " +
                    count(facts.segment_blocks, "block", "blocks") + ", at least 1 and at most " +
                    grouped(kMaxSegmentBytes) + " bytes";
      break;
    case IndexFault::kLength:
      facts.fault = std::string(describe(fault)) + ": " + count(facts.length, "byte", "bytes") +
                    (facts.expected > 0 ? ", its header says " + grouped(facts.expected)
                                        : ", its header says more than any file holds");
      break;
    case IndexFault::kMagic:
    case IndexFault::kFileSize:
      facts.fault = describe(fault);
      break;
  }
  report.index_file(facts);
  // facts.fault is empty only for kNone.
  return facts.fault.empty() ? kWellFormed : kFaulty;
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
      // Input::open leaves an unknown magic unreported, so the message is given here.
      msg::not_a_tald_file(path);
      return kTrouble;
  }
  // Tree files continue with in standing just after their header.
  if (is_tree(in.kind())) return inspect_tree_file(in, report);
  if (in.kind() == Kind::kIndex) return inspect_index(in, report);
  return in.kind() == Kind::kChecksum ? inspect_checksum_file(in, report)
                                      : inspect_patch(in, report);
}

}  // namespace tald::inspect
