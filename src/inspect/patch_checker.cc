#include "inspect/patch_checker.h"

#include <algorithm>

#include "inspect/format.h"

namespace tald::inspect {

void PatchChecker::check(std::uint64_t index, std::uint64_t offset, std::uint64_t length) {
  const std::string fault = rule_broken(index, offset, length);
  previous_ = {offset, offset + length};
  if (!fault.empty()) add_fault(index, fault);
}

void PatchChecker::cut(std::uint64_t index, std::uint64_t into, const char* part,
                       std::uint64_t at) {
  const std::string where = "packet " + grouped(index) + "'s " + part;
  add_fault(index, (into == 0 ? "ends before " + where
                              : "ends " + count(into, "byte", "bytes") + " into " + where) +
                       ", at byte " + grouped(at));
}

void PatchChecker::end(bool cut) {
  if (header_.form != Form::kWide || cut || summary_.packets == header_.packet_count) return;
  // The first packet too many, or the first one missing.
  const std::uint64_t index = std::min(summary_.packets, header_.packet_count) + 1;
  add_fault(index, "holds " + count(summary_.packets, "packet", "packets") +
                       ", the header says " + grouped(header_.packet_count));
}

std::string PatchChecker::rule_broken(std::uint64_t index, std::uint64_t offset,
                                      std::uint64_t length) const {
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

}  // namespace tald::inspect
