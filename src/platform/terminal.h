// Whether a person is watching a stream: output meant only for people (a
// damage map, a progress line) is written when one is.
#ifndef TALD_PLATFORM_TERMINAL_H_
#define TALD_PLATFORM_TERMINAL_H_

#include <cstdio>

namespace tald {

// True when stream writes to a terminal.
bool is_terminal(std::FILE* stream);

}  // namespace tald

#endif  // TALD_PLATFORM_TERMINAL_H_
