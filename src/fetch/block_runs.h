// Runs of blocks, in order and apart: the blocks of a file that differ from
// the index, or the segments to check. Memory stays bounded however the
// damage is spread: past a limit, runs close together are merged, which
// only adds blocks that are fetched and checked along with the others.
#ifndef TALD_FETCH_BLOCK_RUNS_H_
#define TALD_FETCH_BLOCK_RUNS_H_

#include <cstdint>
#include <vector>

namespace tald {

struct BlockRun {
  std::uint64_t first;
  std::uint64_t end;  // past the last
};

class BlockRuns {
 public:
  // At most this many runs are kept.
  explicit BlockRuns(std::size_t limit = kDefaultLimit) : limit_(limit) {}

  // Blocks [0, count) as one run.
  static BlockRuns all(std::uint64_t count) {
    BlockRuns runs;
    runs.add(0, count);
    return runs;
  }

  // Adds blocks [first, end). REQUIRES: first is at or after the start of
  // every run added so far (unite() two lists that are not).
  void add(std::uint64_t first, std::uint64_t end);

  const std::vector<BlockRun>& runs() const { return runs_; }
  bool empty() const { return runs_.empty(); }
  std::uint64_t blocks() const;

 private:
  // 16 MiB of runs.
  static constexpr std::size_t kDefaultLimit = std::size_t{1} << 20;

  void coarsen();

  std::size_t limit_;
  std::uint64_t gap_ = 0;  // runs this close are merged
  std::vector<BlockRun> runs_;
};

}  // namespace tald

#endif  // TALD_FETCH_BLOCK_RUNS_H_
