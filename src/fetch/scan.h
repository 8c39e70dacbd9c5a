// The first read of the file under repair: each block's CRC against the
// index's, and beside it, on a second core, the SHA-256 of the file as it
// stands, which alone shows whether a file whose CRCs all match is the good
// copy. Once a block differs that digest is of no more use as it stands,
// and its state just before that block is kept instead: the check of the
// repaired content goes on from there rather than from the start.
#ifndef TALD_FETCH_SCAN_H_
#define TALD_FETCH_SCAN_H_

#include <cstdint>

#include "common/file.h"
#include "common/progress.h"
#include "fetch/block_runs.h"
#include "index/index_file.h"
#include "platform/sha256.h"

namespace tald {

struct ScanResult {
  BlockRuns differ;  // blocks whose CRC differs, or that the file lacks
  std::uint64_t file_size = 0;
  // The whole digest's state over the first `checked` bytes, which the
  // repair leaves as they are.
  Sha256 digest;
  std::uint64_t checked = 0;
  // Every block matched and the file is the good copy's size: its digest is
  // then known in full.
  bool digest_whole = false;
};

enum class ScanFault { kNone, kFile, kIndex };

// Reads file to its end; a null file is one that does not exist, which
// lacks every block. On a fault, error is the errno (or msg::kFileChanged).
ScanFault scan_file(InputFile* file, IndexFile& index, Progress& progress, ScanResult& result,
                    int& error);

}  // namespace tald

#endif  // TALD_FETCH_SCAN_H_
