/*
 * Keeps the map's stretches apart: remove trims, splits or erases whatever overlaps a range,
 * moving data_at forward for any part cut from a stretch's front, and add removes before inserting
 * so newer bytes replace older ones. covers walks from the stretch at or before the range's start,
 * and bytes sums every stretch's length.
 */
#include "fetch/staged_map.h"

#include <iterator>

namespace tald {

void StagedMap::remove(const ByteRange& range) {
  if (range.length == 0) return;
  const std::uint64_t begin = range.offset;
  const std::uint64_t end = range.end();
  auto it = stretches_.lower_bound(begin);
  // One that starts before begin may reach into the range.
  if (it != stretches_.begin()) {
    auto before = std::prev(it);
    if (before->second.end > begin) {
      const Stretch old = before->second;
      before->second.end = begin;
      if (old.end > end) {
        // A range inside one stretch splits it: stretch [0,100) at 500, with [40,60) removed,
        // leaves [0,40) at 500 and [60,100) at 560.
        stretches_[end] = {old.end, old.data_at + (end - before->first)};
        return;
      }
    }
  }
  while (it != stretches_.end() && it->first < end) {
    if (it->second.end > end) {
      const Stretch rest{it->second.end, it->second.data_at + (end - it->first)};
      stretches_.erase(it);
      stretches_[end] = rest;
      return;
    }
    it = stretches_.erase(it);
  }
}

void StagedMap::add(const ByteRange& range, std::uint64_t data_at) {
  if (range.length == 0) return;
  remove(range);
  stretches_[range.offset] = {range.end(), data_at};
}

bool StagedMap::covers(const ByteRange& range) const {
  std::uint64_t at = range.offset;
  auto it = stretches_.upper_bound(at);
  if (it != stretches_.begin()) --it;
  for (; it != stretches_.end() && at < range.end(); ++it) {
    // A gap before the next stretch means some byte of the range is not staged.
    if (it->first > at) return false;
    if (it->second.end > at) at = it->second.end;
  }
  return at >= range.end();
}

std::uint64_t StagedMap::bytes() const {
  std::uint64_t total = 0;
  for (const auto& [start, s] : stretches_) total += s.end - start;
  return total;
}

}  // namespace tald
