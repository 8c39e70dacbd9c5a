#include <sys/resource.h>

#include "platform/open_files.h"

namespace tald {

void raise_open_file_limit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) return;
#ifdef OPEN_MAX
  // macOS takes no more than OPEN_MAX, whatever the hard limit says.
  limit.rlim_cur = OPEN_MAX;
  ::setrlimit(RLIMIT_NOFILE, &limit);
#endif
}

}  // namespace tald
