#include <io.h>

#include "platform/terminal.h"

namespace tald {

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

}  // namespace tald
