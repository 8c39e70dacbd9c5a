// The patch file: a header (common/header.h), then packets back to back to
// the end of the file, each an offset, a length and that many bytes of the
// good copy. Every packet starts on a block boundary; all but the last hold
// whole blocks; packets rise strictly by offset and are separated by at
// least one unchanged block.
#ifndef TALD_PATCH_PATCH_H_
#define TALD_PATCH_PATCH_H_

#include <cstddef>
#include <cstdint>

#include "common/header.h"

namespace tald {

// Compares the good copy filename with the checksum file of the damaged copy
// and writes the blocks that differ to patchfile. Returns 0, or -1 after a
// reported failure or when the copies are identical (no patch is left).
int create_patch_file(const char* filename, const char* checkfile, const char* patchfile);

// Writes every packet of patchfile into filename in place, then cuts the file
// to the good copy's length. Returns 0, or -1 after a reported failure.
int apply_patch_file(const char* filename, const char* patchfile);

}  // namespace tald

#endif  // TALD_PATCH_PATCH_H_
