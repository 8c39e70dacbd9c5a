// What the actions need to know of a file: whether it is a regular file,
// its length, and which file it is.
#ifndef TALD_PLATFORM_FILE_STATUS_H_
#define TALD_PLATFORM_FILE_STATUS_H_

#include <cstdint>
#include <cstdio>

namespace tald {

// Equal identities mean the same file, whatever names reach it (hard links
// and symlinks included).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileStatus {
  bool regular = false;
  bool block_device = false;
  bool directory = false;
  // Of a regular file, and of a block device reached through a stream; 0
  // for anything else.
  std::uint64_t size = 0;
  FileIdentity identity;
  // When its contents were last written and, where the system keeps it,
  // when anything of it last changed: in the system's own units, for
  // telling whether a file changed between two looks, never shown.
  std::int64_t modified = 0;
  std::int64_t changed = 0;

  // Whether size is known before reading: a regular file of length 0 may
  // yet have contents (/proc).
  bool sized() const { return (regular && size > 0) || block_device; }
};

// The file open on stream. False (errno set) on failure.
bool status_of(std::FILE* stream, FileStatus& status);

// The file that path names, symlinks followed. False (errno set) when there
// is none.
bool status_of(const char* path, FileStatus& status);

}  // namespace tald

#endif  // TALD_PLATFORM_FILE_STATUS_H_
