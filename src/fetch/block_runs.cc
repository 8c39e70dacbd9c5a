/*
 * Keeps block runs in order, merging a new run into the last one when it starts within gap_ of
 * that run's end. When the list is full, coarsen() widens gap_ and merges the runs again in place.
 */
#include "fetch/block_runs.h"

namespace tald {

void BlockRuns::add(std::uint64_t first, std::uint64_t end) {
  if (first >= end) return;
  if (!runs_.empty() && first <= runs_.back().end + gap_) {
    if (end > runs_.back().end) runs_.back().end = end;
    return;
  }
  if (runs_.size() >= limit_) {
    coarsen();
    if (first <= runs_.back().end + gap_) {
      if (end > runs_.back().end) runs_.back().end = end;
      return;
    }
  }
  runs_.push_back({first, end});
}

// Doubles the gap that merges runs until at most half the limit is left.
void BlockRuns::coarsen() {
  // With limit 4 and runs [0,1) [3,4) [6,7) [9,10), gap 1 merges none and gap 2 merges all four
  // into [0,10).
  while (runs_.size() > 1 && runs_.size() > limit_ / 2) {
    gap_ = gap_ == 0 ? 1 : gap_ * 2;
    std::size_t kept = 0;
    for (std::size_t i = 1; i < runs_.size(); ++i) {
      if (runs_[i].first <= runs_[kept].end + gap_) {
        runs_[kept].end = runs_[i].end;
      } else {
        runs_[++kept] = runs_[i];
      }
    }
    runs_.resize(kept + 1);
  }
}

std::uint64_t BlockRuns::blocks() const {
  std::uint64_t n = 0;
  for (const BlockRun& r : runs_) n += r.end - r.first;
  return n;
}

}  // namespace tald
