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

// A tree checksum file or tree patch, opened: in stands after its header.
class Input;
Status inspect_tree_file(Input& in, Report& report);

// Lists the paths whose entries differ between two tree checksum files of
// the same block size, both opened.
Status compare_tree_checksum_files(Input (&in)[2], Report& report);

}  // namespace tald::inspect

#endif  // TALD_INSPECT_INSPECT_H_
