// The three things tald-inspect does. Each returns its exit status, in the
// convention of cmp and diff.
#ifndef TALD_INSPECT_INSPECT_H_
#define TALD_INSPECT_INSPECT_H_

#include "inspect/report.h"

namespace tald::inspect {

enum Status : int {
  kWellFormed = 0,  // and, for a comparison, the same
  kFaulty = 1,      // malformed, or the two differ
  kTrouble = 2      // reported on standard error
};

// Explains a checksum file or a patch.
Status inspect_file(const char* path, Report& report);

// Lists the blocks whose checksums differ between two checksum files of
// the same block size.
Status compare_checksum_files(const char* old_path, const char* new_path, Report& report);

}  // namespace tald::inspect

#endif  // TALD_INSPECT_INSPECT_H_
