#include <io.h>

#include "platform/terminal.h"
#include "platform/win32.h"

namespace tald {

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

// The visible window, not the buffer behind it: a line as wide as the
// buffer would run past the window's edge.
unsigned terminal_columns(std::FILE* stream) {
  const HANDLE handle = win32::handle_of(stream);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info)) return 0;
  return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
}

}  // namespace tald
