// What the console handler needs to know, kept current by the Windows
// output code.
#ifndef TALD_PLATFORM_INTERRUPT_WIN32_H_
#define TALD_PLATFORM_INTERRUPT_WIN32_H_

namespace tald {

// The file to delete if the run is ended from the console; it must have
// been opened with FILE_SHARE_DELETE. path must stay valid while set.
void set_pending_output(const wchar_t* path);
void clear_pending_output();

}  // namespace tald

#endif  // TALD_PLATFORM_INTERRUPT_WIN32_H_
