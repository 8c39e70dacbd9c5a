// What the signal handlers need to know, kept current by the POSIX output
// and mapping code.
#ifndef TALD_PLATFORM_INTERRUPT_POSIX_H_
#define TALD_PLATFORM_INTERRUPT_POSIX_H_

#include <signal.h>

#include <cstddef>
#include <cstdint>

#include "platform/file_status.h"

namespace tald {

// The file to remove if the run is cut short: path, as long as it is still
// the regular file with this identity. Where it cannot be removed (a
// directory that takes no changes), it is emptied through fd, if fd >= 0,
// so that nothing cut off is left to trust. path must stay valid while set.
void set_pending_output(const char* path, const FileIdentity& identity, int fd);
// The same for the file name in the directory open on dir, with nothing to
// empty it through.
void set_pending_output_at(int dir, const char* name, const FileIdentity& identity);
// Instead, a regular file written through a descriptor the caller opened
// (a shell's redirection): cut back as cut_back(fd, length, origin) does.
void set_pending_cut(int fd, std::int64_t length, std::int64_t origin);
void clear_pending_output();

// The run has done what it was started for: a signal that comes from here
// on ends nothing but a fault, and the run ends as it would have. Called
// with the signals held, together with what made the run whole.
void set_run_done();

// Takes back what was written through fd: the file is cut to `length` if it
// has grown past it, and fd moved back to origin unless origin is negative.
// Safe in a signal handler.
void cut_back(int fd, std::int64_t length, std::int64_t origin);

// Holds back every signal that can be held back while it lives, so that a
// file is never created without being recorded for removal.
class DeferredSignals {
 public:
  DeferredSignals();
  ~DeferredSignals();
  DeferredSignals(const DeferredSignals&) = delete;
  DeferredSignals& operator=(const DeferredSignals&) = delete;

 private:
  sigset_t previous_;
};

// The mapped view of the input, where a fault means the file was cut short.
void set_mapped_window(const void* begin, std::size_t length);
void clear_mapped_window();

}  // namespace tald

#endif  // TALD_PLATFORM_INTERRUPT_POSIX_H_
