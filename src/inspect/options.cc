#include "inspect/options.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli/usage.h"
#include "inspect/messages.h"

namespace tald::inspect {

namespace {

// Decimal digits only, as tald's block sizes: "64", never "64k" or "+64".
bool parse_width(std::string_view text, unsigned& width) {
  if (text.empty() || text.size() > 4) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > kMaxWidth) return false;
  width = value;
  return true;
}

ParseResult fail() {
  msg::try_help();
  return ParseResult::kFailed;
}

}  // namespace

ParseResult parse_options(int argc, char* const* argv, Options& options) {
  const char* files[3] = {};
  int file_count = 0;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      if (file_count < 3) files[file_count] = argv[i];
      ++file_count;
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "-h" || arg == "--help") {
      return ParseResult::kHelp;
    } else if (arg == "--version") {
      return ParseResult::kVersion;
    } else if (arg == "--all") {
      options.all = true;
    } else if (arg == "--map") {
      options.map = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--width" || arg.starts_with("--width=")) {
      const char* text = nullptr;
      if (arg.size() > 7) {
        text = argv[i] + 8;
      } else if (i + 1 < argc) {
        text = argv[++i];
      } else {
        msg::missing_width();
        return fail();
      }
      if (!parse_width(text, options.width)) {
        msg::invalid_width(text);
        return fail();
      }
    } else {
      msg::invalid_option(argv[i]);
      return fail();
    }
  }
  if (file_count < 1 || file_count > 2) {
    msg::wrong_file_count();
    return fail();
  }
  options.first = files[0];
  options.second = files[1];
  return ParseResult::kRun;
}

void print_help() {
  std::printf(
      "Usage: tald-inspect [OPTION]... FILE\n"
      "  or:  tald-inspect [OPTION]... OLD.chk NEW.chk\n"
      "Explains a checksum file or a patch made by tald, or compares two checksum\n"
      "files of one file and lists the byte ranges whose blocks differ.\n"
      "It only reads; nothing is written.\n"
      "\n"
      "  --all        list every packet or range (a table of more than 20 rows\n"
      "               shows the first 10 and the last 10)\n"
      "  --map        print the damage map even when standard output is not a\n"
      "               terminal\n"
      "  --width N    cells in the damage map, 1 to %u (default %u)\n"
      "  --json       print the facts as one JSON object, without a map\n"
      "  -h, --help   print this help and exit\n"
      "  --version    print the version and exit\n"
      "\n"
      "Exit status: 0 if the file is well formed (for two files: they are the\n"
      "same), 1 if a checksum file or patch is malformed or the two differ, 2 if a\n"
      "file cannot be read or is neither a checksum file nor a patch, or if the\n"
      "report cannot be written.\n",
      kMaxWidth, kDefaultWidth);
}

void print_version() {
  std::printf("tald-inspect (%s) %s\n", kProductName, kVersion);
  std::puts("Free software under the MIT License; it comes with no warranty.");
}

}  // namespace tald::inspect
