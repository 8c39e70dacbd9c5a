// Where the bytes of a checksum file or patch go, so that an output appears
// whole or not at all. A regular file, or a name that does not exist yet, is
// not touched while the action runs: the bytes go to a new file beside it,
// named after it ("NAME.tald-XXXXXX", so that one left by a killed run is
// recognisable), which commit() renames over the name. A symlink stays and
// comes to point at the result. Devices and FIFOs are written directly; so
// is an existing file in a directory that refuses new files or renames over
// it (a sticky one), which a failed run then removes or, if it cannot,
// empties. A name of one of the process's open descriptors (/dev/stdout,
// /dev/fd/N) is written through that descriptor as it was opened, from
// where it stands (at the end, if it appends), never emptied first; a
// failed run cuts a regular file there back to where it ended.
#ifndef TALD_PLATFORM_OUTPUT_TARGET_H_
#define TALD_PLATFORM_OUTPUT_TARGET_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/file_status.h"

namespace tald {

class OutputTarget {
 public:
  OutputTarget() = default;
  ~OutputTarget() { discard(); }
  OutputTarget(const OutputTarget&) = delete;
  OutputTarget& operator=(const OutputTarget&) = delete;

  // Opens path for writing. False (errno set) on failure, with nothing
  // created and the name untouched.
  bool open(const char* path);

  // The binary stream to write; null when not open.
  std::FILE* stream() const { return stream_; }

  // Whether the stream can seek back; pipes, sockets and terminals cannot,
  // nor a descriptor that appends, where every write goes to the end.
  bool seekable() const { return seekable_; }

  // The stream's position where the output starts: past what was written
  // through the descriptor before the run; 0 for a file opened here.
  std::int64_t origin() const { return origin_; }

  // Flushes the stream, puts a regular file's data on disk and the file in
  // place of the name. Returns 0, or the errno of the failure, after which
  // the name is left as it was before the run (or, for a file written in
  // place, removed). The output is the run's one result: once it has the
  // name, the run is done, and a signal that comes later ends nothing.
  [[nodiscard]] int commit();

  // Closes and removes what this run created; the name stays as it was.
  void discard();

  // The file this run writes: the temporary one, or the one written in place.
  const std::string& pending_name() const;

 private:
  // Flushes, makes durable if asked, and closes the stream; 0 or the errno
  // of the first failure.
  int close_stream(bool durable);
  bool open_directly(const std::string& path, bool own_file);
  bool open_through(int fd, const std::string& path);
  bool create_beside(const std::string& path);
  // Removes that file if the name still leads to it; false if it could not.
  bool remove_own_file();
  // After the stream is closed: removes that file, or empties it; or cuts
  // a file written through a descriptor back.
  void drop_own_file();

  std::FILE* stream_ = nullptr;
  std::string path_;       // the name the result goes to, symlinks followed
  std::string temp_path_;  // empty when written directly
  bool seekable_ = false;
  bool own_file_ = false;  // a regular file this run created or emptied
  FileIdentity identity_;  // of that file
  std::int64_t origin_ = 0;
  // A regular file written through a descriptor of the caller's (-1 for
  // none), and its length before the run.
  int through_fd_ = -1;
  std::int64_t kept_length_ = 0;
};

}  // namespace tald

#endif  // TALD_PLATFORM_OUTPUT_TARGET_H_
