// Changing a directory tree from within: every name is taken one component
// at a time inside a directory held open, and no symlink (on Windows, no
// reparse point) is ever followed, so nothing outside the tree is touched,
// whatever links the tree holds or gains meanwhile.
#ifndef TALD_PLATFORM_TREE_WRITE_H_
#define TALD_PLATFORM_TREE_WRITE_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tald {

// What a name in a directory is, links not followed.
enum class NodeKind { kNone, kFile, kDirectory, kSymlink, kOther };

// An open directory. Names given to it are single components: no '/', not
// empty, "." or "..". Functions that fail leave errno set.
class TreeDir {
 public:
  TreeDir() = default;
  ~TreeDir();
  TreeDir(TreeDir&& other) noexcept;
  TreeDir& operator=(TreeDir&& other) noexcept;

  // The directory path names, the top of a tree: symlinks on the way are
  // followed, since the caller chose it.
  static TreeDir open_top(const char* path);

  explicit operator bool() const;

  // The directory name, never through a symlink: ENOTDIR when name is a
  // symlink or anything else that is not a directory.
  TreeDir open_dir(const char* name) const;

  // False when the kind cannot be told; kNone when there is nothing.
  bool kind_of(const char* name, NodeKind& kind) const;

  // Whether name in this directory is still dir, opened through it before:
  // not when dir was moved away, or another put in its place. Always on
  // Windows, where a directory held open cannot be moved.
  bool still_holds(const char* name, const TreeDir& dir) const;

  // Creates the directory name with permission bits mode, which may be
  // narrowed by the process's umask.
  bool make_dir(const char* name, std::uint32_t mode) const;

  // Sets this directory's permission bits exactly; nothing on Windows.
  bool set_mode(std::uint32_t mode) const;

  // Removes name, which is not a directory.
  bool remove(const char* name) const;

  // Creates the symlink name leading to target, a '/'-separated path. On
  // Windows the system may refuse it, and says why.
  bool make_symlink(const char* name, const std::string& target) const;

  // The target of the symlink name, '/'-separated. False where the system
  // cannot say (ENOSYS on Windows).
  bool read_symlink(const char* name, std::string& target) const;

  // Opens the regular file name for reading and writing, never through a
  // symlink and never a directory or device. When there is nothing under the
  // name, creates it, writable by its owner alone until set_file_mode(). A
  // read-only file of the user's own is made writable by its owner. A file
  // that other names share (a hard link, maybe from outside the tree) first
  // gets a copy of its own under this name, so that only this name changes;
  // Windows refuses it instead (EMLINK). Sets created when the name now
  // leads to a file this call made. A copy for this name that a run killed
  // outright (SIGKILL, a crash) left beside it is removed first.
  std::FILE* open_file(const char* name, bool& created) const;

  // Puts this directory's entries on disk; best effort.
  void sync() const;

  // Puts everything written to the file system that holds this directory
  // on disk at once, files and directories alike. 0, or the errno of the
  // failure; ENOSYS where the system has no such call.
  int sync_file_system() const;

  // The file system's device number, as FileStatus gives it for a file on
  // it; 0 where sync_file_system() cannot stand in for putting each file
  // written on disk by itself.
  std::uint64_t device() const;

 private:
#ifdef _WIN32
  void* handle_ = nullptr;  // held open so that the directory cannot be moved
  std::wstring path_;
#else
  void remove_leftovers(const char* name) const;
  // Takes fd, a directory just opened, or -1, and notes which it is.
  void adopt(int fd);

  int fd_ = -1;
  std::uint64_t device_ = 0, inode_ = 0;  // of the directory open on fd_
  // The names here that may be copies a killed run left: read once, at the
  // first file opened, since a directory may hold many.
  mutable std::optional<std::vector<std::string>> leftovers_;
#endif
};

}  // namespace tald

#endif  // TALD_PLATFORM_TREE_WRITE_H_
