// The two formats of tald-tree. Every integer is little-endian, with no
// padding.
//
// Tree checksum file: "TALTRC" block_size:u32 entries:u64, then per entry
//   path_length:u32 path kind:u8 and, by kind,
//   1 file       size:u64, one CRC-32 (u32) per block
//   2 directory  nothing
//   3 symlink    target_length:u32 target
// or, where the system has permission bits, "TALTRM" and the same but that
// a file's and a directory's entry hold them (mode:u32, st_mode & 0777)
// right after the kind, as in a tree patch.
//
// Tree patch: "TALTRP" block_size:u32 entries:u64, then per entry, in walk
// order, path_length:u32 path kind:u8 and, by kind,
//   1 file       mode:u32 size:u64 packets:u64, then packets as in a wide
//                patch (offset:u64 length:u64, then length bytes)
//   2 directory  mode:u32
//   3 symlink    target_length:u32 target
//   4 extra      nothing: the good tree lacks this path
//
// Paths are relative to the tree's top, '/'-separated, with no empty, "."
// or ".." component and no NUL byte. The walk visits a directory, then its
// contents, siblings in the byte order of their names.
#ifndef TALD_TREE_TREE_FORMAT_H_
#define TALD_TREE_TREE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/header.h"

namespace tald {

class OutputFile;

inline constexpr Magic kTreeChecksumMagic = {'T', 'A', 'L', 'T', 'R', 'C'};
inline constexpr Magic kTreeChecksumModesMagic = {'T', 'A', 'L', 'T', 'R', 'M'};
inline constexpr Magic kTreePatchMagic = {'T', 'A', 'L', 'T', 'R', 'P'};

// Magic, block size and number of entries, in both formats.
inline constexpr std::size_t kTreeHeaderSize = 18;
// Where the number of entries lies, written back once it is known.
inline constexpr std::size_t kTreeCountOffset = 10;
// Paths and symlink targets longer than this are taken for damage: no
// system makes one.
inline constexpr std::uint32_t kMaxTreePath = std::uint32_t{1} << 20;

enum class EntryKind : std::uint8_t { kFile = 1, kDirectory = 2, kSymlink = 3, kExtra = 4 };

// Only the read, write and search bits travel: a patch never makes a file
// set-user-ID.
inline constexpr std::uint32_t kPermissionBits = 0777;

// The walk's order: component by component, each compared by its bytes, a
// directory before what it holds. Negative, zero or positive, as memcmp.
int compare_tree_paths(std::string_view a, std::string_view b);

// Whether path may name an entry: relative, '/'-separated, non-empty, with
// no empty, "." or ".." component and no NUL byte.
bool valid_tree_path(std::string_view path);

// Writes a header of either format.
void write_tree_header(OutputFile& out, const Magic& magic, std::uint32_t block_size,
                       std::uint64_t entries);

// Writes the part every entry starts with: the path's length, the path and
// the kind.
void write_entry_head(OutputFile& out, std::string_view path, EntryKind kind);

}  // namespace tald

#endif  // TALD_TREE_TREE_FORMAT_H_
