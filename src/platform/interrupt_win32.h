// What the console handler needs to know, kept current by the Windows
// output code.
#ifndef TALD_PLATFORM_INTERRUPT_WIN32_H_
#define TALD_PLATFORM_INTERRUPT_WIN32_H_

namespace tald {

// The file to delete if the run is ended from the console; it must have
// been opened with FILE_SHARE_DELETE. path must stay valid while set.
void set_pending_output(const wchar_t* path);
void clear_pending_output();

// Holds the console handler off while it lives, so that it finds the
// output either pending or in place; once the handler has begun to end the
// run, waits for the end.
class HeldConsoleEvents {
 public:
  HeldConsoleEvents();
  ~HeldConsoleEvents();
  HeldConsoleEvents(const HeldConsoleEvents&) = delete;
  HeldConsoleEvents& operator=(const HeldConsoleEvents&) = delete;
};

// The run has done what it was started for: a console event that comes
// from here on ends nothing the run can help. Called while the handler is
// held off, together with what made the run whole.
void set_run_done();

}  // namespace tald

#endif  // TALD_PLATFORM_INTERRUPT_WIN32_H_
