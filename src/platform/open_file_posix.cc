#include "platform/open_file.h"

namespace tald {

std::FILE* open_file(const char* path, const char* mode) { return std::fopen(path, mode); }

bool remove_file(const char* path) { return std::remove(path) == 0; }

}  // namespace tald
