// tald-tree's three actions: the same as tald's, over every entry of a
// directory tree.
#ifndef TALD_TREE_TREE_H_
#define TALD_TREE_TREE_H_

#include <cstdint>

namespace tald {

// Writes the tree checksum file of dir to checkfile, blocks of block_size.
// Returns 0, or -1 after reporting the failure on stderr.
int create_tree_checksum_file(const char* dir, const char* checkfile, std::uint32_t block_size);

// Compares the good tree dir with the tree checksum file of the damaged one
// and writes what differs to patchfile. Returns 0, or -1 after a reported
// failure or when the trees are identical (no patch is left).
int create_tree_patch_file(const char* dir, const char* checkfile, const char* patchfile);

// Checks the whole tree patch, then repairs dir in place. Returns 0, or -1
// after a reported failure.
int apply_tree_patch_file(const char* dir, const char* patchfile);

}  // namespace tald

#endif  // TALD_TREE_TREE_H_
