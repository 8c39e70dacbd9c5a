// How many files the process may hold open at once.
#ifndef TALD_PLATFORM_OPEN_FILES_H_
#define TALD_PLATFORM_OPEN_FILES_H_

namespace tald {

// Raises the process's limit on open files as far as it may go without
// privilege. A tree is walked holding one directory open per level, and
// the usual limit of 1024 is less than a deep tree has; best effort, and
// nothing on Windows, which has no such limit.
void raise_open_file_limit();

}  // namespace tald

#endif  // TALD_PLATFORM_OPEN_FILES_H_
