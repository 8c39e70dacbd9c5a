// The walk of a tree as tald-tree's actions take it: entries in walk order,
// whatever is neither a file, a directory nor a symlink reported and passed
// over, outputs left out, and every failure reported with the entry's name
// as the user sees it: the directory given, then the path, escaped.
#ifndef TALD_TREE_TREE_SOURCE_H_
#define TALD_TREE_TREE_SOURCE_H_

#include <string>

#include "common/file.h"
#include "platform/tree_walk.h"

namespace tald {

class TreeSource {
 public:
  // quiet: nothing is said of entries passed over.
  explicit TreeSource(bool quiet = false) : quiet_(quiet) {}

  // Starts the walk at dir; false after reporting that it cannot be read.
  bool open(const char* dir);

  // Leaves out the file `out` writes and, if it differs, the one its name
  // leads to now, which the result replaces.
  void exclude_output(const OutputFile& out, const char* name);
  void exclude(const FileIdentity& identity) { walk_.exclude(identity); }

  // The next file, directory or symlink; false at the end or after a
  // reported failure (failed()).
  bool next(WalkEntry& entry);
  bool failed() const { return failed_; }

  // The current entry's name in messages.
  const char* shown() const { return shown_.c_str(); }

  // The current entry, a file, opened for reading; empty after a reported
  // failure.
  InputFile open_file();

 private:
  bool fail(const std::string& path, int errnum);

  const bool quiet_;
  TreeWalk walk_;
  std::string top_;    // as messages show it
  std::string path_;   // the current entry's
  std::string shown_;  // the current entry's, as messages show it
  bool failed_ = false;
};

}  // namespace tald

#endif  // TALD_TREE_TREE_SOURCE_H_
