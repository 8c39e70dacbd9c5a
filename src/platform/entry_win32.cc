#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/entry.h"
#include "platform/win32.h"

// The wide arguments as the C runtime gives them (its wildcard expansion
// left as the toolchain sets it), so that any name round-trips in UTF-8.
int wmain(int argc, wchar_t** wargv) {
  // Messages end in "\n", as on every other system.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(tald::win32::narrow(wargv[i]));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int result = program_main(argc, argv.data());
  // A failure is 255 here too, not the -1 that cmd.exe would show.
  std::fflush(nullptr);
  return result & 0xFF;
}
