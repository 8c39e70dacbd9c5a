#include "platform/open_file.h"
#include "platform/win32.h"

namespace tald {

std::FILE* open_file(const char* path, const char* mode) {
  return _wfopen(win32::widen(path).c_str(), win32::widen(mode).c_str());
}

bool remove_file(const char* path) { return _wremove(win32::widen(path).c_str()) == 0; }

}  // namespace tald
