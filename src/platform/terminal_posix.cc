#include <unistd.h>

#include "platform/terminal.h"

namespace tald {

bool is_terminal(std::FILE* stream) { return ::isatty(fileno(stream)) == 1; }

}  // namespace tald
