// Which bytes of the good copy the staging file holds, and where: stretches
// of the good copy, apart and in order, each with the place of its first
// byte in the staging file. A stretch staged later takes the place of what
// it overlaps.
#ifndef TALD_FETCH_STAGED_MAP_H_
#define TALD_FETCH_STAGED_MAP_H_

#include <cstdint>
#include <map>

#include "fetch/source.h"

namespace tald {

class StagedMap {
 public:
  struct Stretch {
    std::uint64_t end;      // in the good copy
    std::uint64_t data_at;  // in the staging file, of the stretch's first byte
  };

  // Bytes [range.offset, range.end()) of the good copy lie from data_at on.
  void add(const ByteRange& range, std::uint64_t data_at);
  // Forgets what it holds of range.
  void remove(const ByteRange& range);

  // Whether every byte of range is staged.
  bool covers(const ByteRange& range) const;

  // The stretches, by their start in the good copy.
  const std::map<std::uint64_t, Stretch>& stretches() const { return stretches_; }
  bool empty() const { return stretches_.empty(); }
  std::uint64_t bytes() const;

 private:
  std::map<std::uint64_t, Stretch> stretches_;
};

}  // namespace tald

#endif  // TALD_FETCH_STAGED_MAP_H_
