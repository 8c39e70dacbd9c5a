// Every entry below a directory, in the order tald-tree records them: a
// directory, then what it holds, siblings in the byte order of their names.
// Below the top nothing is followed: a symlink (on Windows, any reparse
// point) is an entry of its own. Only the names of the directories on the
// way down to the current entry are held, one directory's worth each.
#ifndef TALD_PLATFORM_TREE_WALK_H_
#define TALD_PLATFORM_TREE_WALK_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_status.h"

namespace tald {

// For error(): an entry changed between being listed and being read.
inline constexpr int kEntryChanged = -1;

enum class WalkKind : std::uint8_t { kFile, kDirectory, kSymlink, kOther };

struct WalkEntry {
  std::string path;        // from the top, '/'-separated
  WalkKind kind = WalkKind::kOther;
  std::uint32_t mode = 0;  // permission bits; see has_permission_bits()
  std::uint64_t size = 0;  // of a file, when it was listed
  std::string target;      // of a symlink, '/'-separated on Windows
};

// Whether c ends a directory's name given as "DIR/": '/', and on Windows
// '\\' too.
bool is_path_separator(char c);

// Whether an entry's mode holds permission bits of its own, worth keeping
// and comparing: on POSIX systems. On Windows it is made up, from the
// read-only attribute alone.
bool has_permission_bits();

class TreeWalk {
 public:
  TreeWalk();
  ~TreeWalk();
  TreeWalk(const TreeWalk&) = delete;
  TreeWalk& operator=(const TreeWalk&) = delete;

  // Starts at the directory top (a symlink there is followed). False (errno
  // set) when it cannot be read.
  bool open(const char* top);

  // Leaves the file with this identity out of the walk: an output that is
  // being written inside the tree.
  void exclude(const FileIdentity& identity);

  // The next entry. False at the end, or after a failure: error() is then
  // its errno (or kEntryChanged) and error_path() the path that failed.
  bool next(WalkEntry& entry);

  // Opens the file that next() gave last for reading, never through a
  // symlink that took its place. Null on failure, with error set to the
  // errno, or to kEntryChanged when what stands there is not the file listed.
  std::FILE* open_file(int& error);

  int error() const { return error_; }
  const std::string& error_path() const { return error_path_; }

 private:
  struct Impl;
  bool fail(const std::string& path, int errnum);
  bool excluded(const FileIdentity& identity) const;

  std::unique_ptr<Impl> impl_;
  std::vector<FileIdentity> excluded_;
  int error_ = 0;
  std::string error_path_;
};

}  // namespace tald

#endif  // TALD_PLATFORM_TREE_WALK_H_
