// What the Windows sources share: UTF-8 and UTF-16 names, errno for a
// Windows error, the handle behind a stream. Included by _win32 sources only.
#ifndef TALD_PLATFORM_WIN32_H_
#define TALD_PLATFORM_WIN32_H_

#include <windows.h>

#include <cstdio>
#include <string>

namespace tald::win32 {

// tald's names are UTF-8; the W functions take UTF-16.
std::wstring widen(const char* utf8);
std::string narrow(const wchar_t* utf16);

// The errno that best names a Windows error code.
int errno_for(DWORD error);

// The Windows handle behind a C stream; INVALID_HANDLE_VALUE if none.
HANDLE handle_of(std::FILE* stream);

}  // namespace tald::win32

#endif  // TALD_PLATFORM_WIN32_H_
