// Whether a person is likely watching a stream, and how wide their screen is.
#ifndef TALD_PLATFORM_TERMINAL_H_
#define TALD_PLATFORM_TERMINAL_H_

#include <cstdio>

namespace tald {

// True when stream is a terminal.
bool is_terminal(std::FILE* stream);

// The columns of the terminal that stream shows on, asked afresh each time
// (it may be resized); 0 when it cannot tell.
unsigned terminal_columns(std::FILE* stream);

}  // namespace tald

#endif  // TALD_PLATFORM_TERMINAL_H_
