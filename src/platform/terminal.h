// Whether a person is likely watching a stream.
#ifndef TALD_PLATFORM_TERMINAL_H_
#define TALD_PLATFORM_TERMINAL_H_

#include <cstdio>

namespace tald {

// True when stream is a terminal.
bool is_terminal(std::FILE* stream);

}  // namespace tald

#endif  // TALD_PLATFORM_TERMINAL_H_
