#include "platform/open_files.h"

namespace tald {

void raise_open_file_limit() {}

}  // namespace tald
