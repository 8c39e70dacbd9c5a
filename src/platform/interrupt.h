// What happens when a run is cut short from outside. Once installed,
// SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the output being written before
// the process dies of the signal; and an input that another process cuts
// short while it is mapped ends the run as a read failure (a message, the
// output removed, status 255) instead of a crash.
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
