#include "platform/file_mode.h"

namespace tald {

// The read-only attribute is all Windows has of the bits, and a patch's
// bits say nothing of it.
bool set_file_mode(std::FILE*, std::uint32_t) { return true; }

}  // namespace tald
