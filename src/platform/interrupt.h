// What happens when a run is cut short from outside. Once installed, every
// signal whose default is to end the process (SIGINT, SIGTERM, SIGPIPE,
// ...) removes the output being written before the process dies of it; one
// ignored from the start stays ignored, and one that comes once the output
// has its name ends nothing: the run has succeeded by then. A write past
// the file size limit fails with EFBIG instead of ending the run. An input
// that another process cuts short while it is mapped ends the run as a read
// failure (a message, the output removed, status 255) instead of a crash.
// On Windows, Ctrl-C, Ctrl-Break and the console closing remove the output
// the same way.
#ifndef TALD_PLATFORM_INTERRUPT_H_
#define TALD_PLATFORM_INTERRUPT_H_

namespace tald {

void install_interrupt_cleanup();

// What to write to standard error first, whatever ends the run: the erasing
// of a progress line shown there; nullptr for nothing. text must stay valid
// while set.
void set_interrupt_preamble(const char* text);

// The line written to standard error when the mapped input is cut short
// under the reader; nullptr for none. text must stay valid while set.
void set_input_vanished_message(const char* text);

}  // namespace tald

#endif  // TALD_PLATFORM_INTERRUPT_H_
