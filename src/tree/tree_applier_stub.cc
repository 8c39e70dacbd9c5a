// Stands in for the applier until it lands; delete it then.
#include <cerrno>

#include "common/messages.h"
#include "tree/tree.h"

namespace tald {

int apply_tree_patch_file(const char* /*dir*/, const char* patchfile) {
  msg::cant_reado(patchfile, ENOSYS);
  return -1;
}

}  // namespace tald
