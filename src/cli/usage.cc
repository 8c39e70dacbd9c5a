#include "cli/usage.h"

#include <cstdio>

namespace tald {

void print_usage() {
  std::printf(
      "%s %s - File corruption detection and repair program.\n"
      "Usage:\ttald filename ACTION [ARGS]\n"
      "\n"
      "Where ACTION and ARGS can be one of the following:\n"
      "  -c[block] [checkfile]\t\tCreates the checksums file. If omitted,it just\n"
      "\t\t\t\tappends '.chk' to 'filename'; 'block' is the\n"
      "\t\t\t\tblock size, in bytes (default is -c16384)\n"
      "  -p [checkfile [patchfile]]\tCreates a patch. If omitted, it just appends\n"
      "\t\t\t\t'.chk' and '.patch' to 'filename'\n"
      "  -f [patchfile]\t\tFix using patchfile. If omitted, the default\n"
      "\t\t\t\t'filename'.patch is used.\n"
      "Example:\n"
      "  tald FooBad.zip -c\t\t-> Creates a checksum file (with 16 KB blocks)\n"
      "  tald FooGood.zip -p\t\t-> Creates a patch for FooBad.zip\n"
      "  tald FooBad.zip -f\t\t-> Fix FooBad.zip\n"
      "\n"
      "Free software under the MIT License; it comes with no warranty.\n",
      kProductName, kVersion);
}

}  // namespace tald
