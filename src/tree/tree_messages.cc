#include "tree/tree_messages.h"

#include <cstdio>

#include "common/progress.h"

namespace tald::msg {

void not_in_good_copy(const char* path) {
  Progress::erase_current();
  std::fprintf(stderr, "Not in the good copy: %s\n", path);
}

}  // namespace tald::msg
