/*
 * Parses tald-tree's command line and runs the action it names. parse_tree_args first scans every
 * argument for help or version and then hands the whole line to tald's parse_args. Where a default
 * output name was derived, it derives that name again from the directory with its trailing
 * separators stripped, so the file lands beside the directory. run_tree_command then dispatches
 * the parsed action to the tree checksum, patch-making or patch-applying function. The print
 * functions write fixed texts to standard output.
 */
#include "tree/tree_args.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/usage.h"
#include "platform/tree_walk.h"
#include "tree/tree.h"

namespace tald {

namespace {

// Points name, derived into buffer from the directory's own name, at it.
void rederive(char (&buffer)[PATH_BUFFER_SIZE], const std::string& dir, std::string_view suffix,
              const char*& name) {
  // The pointer is compared, not the text: only a name that points into buffer is rewritten, and a
  // name taken from argv is kept as given.
  if (name == buffer) derive_name(buffer, dir.c_str(), suffix);
}

}  // namespace

TreeParseResult parse_tree_args(int argc, char* const* argv, NameBuffers& names, Command& cmd) {
  // This scan runs before parse_args, so "-h" or "--version" anywhere wins over any argument
  // error; the first one found decides.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") return TreeParseResult::kHelp;
    if (arg == "--version") return TreeParseResult::kVersion;
  }
  switch (parse_args(argc, argv, names, cmd)) {
    case ParseResult::kOk:
      // A parse that succeeds but sets no action is reported as a usage error.
      if (cmd.action == Action::kNone) return TreeParseResult::kUsage;
      break;
    case ParseResult::kUsage:
      return TreeParseResult::kUsage;
    case ParseResult::kFailed:
      return TreeParseResult::kFailed;
  }
  // At least one character stays, so "/" is kept, while "Photos//" becomes "Photos" and gives
  // "Photos.chk".
  std::string dir = cmd.filename;
  while (dir.size() > 1 && is_path_separator(dir.back())) dir.pop_back();
  // Shorter than the name they were derived from: they fit.
  rederive(names.first, dir, cmd.action == Action::kFix ? ".patch" : ".chk", cmd.checkfile);
  // Either buffer may hold a derived patch name, so both are tried; only the one patchfile points
  // at changes it.
  rederive(names.first, dir, ".patch", cmd.patchfile);
  rederive(names.second, dir, ".patch", cmd.patchfile);
  return TreeParseResult::kRun;
}

// Returns the called function's result; kNone gives -1, the same as a failure.
int run_tree_command(const Command& cmd) {
  switch (cmd.action) {
    case Action::kChecksum:
      return create_tree_checksum_file(cmd.filename, cmd.checkfile, cmd.block_size);
    case Action::kPatch:
      return create_tree_patch_file(cmd.filename, cmd.checkfile, cmd.patchfile);
    case Action::kFix:
      return apply_tree_patch_file(cmd.filename, cmd.patchfile);
    case Action::kNone:
      break;
  }
  return -1;
}

void print_tree_usage() {
  std::printf(
      "%s %s - File corruption detection and repair program, for whole trees.\n"
      "Usage:\ttald-tree DIR ACTION [ARGS]\n"
      "\n"
      "Where ACTION and ARGS can be one of the following:\n"
      "  -c[block] [checkfile]\t\tCreates the tree checksum file. If omitted, it\n"
      "\t\t\t\tappends '.chk' to 'DIR'; 'block' is the block\n"
      "\t\t\t\tsize, in bytes (default is -c16384)\n"
      "  -p [checkfile [patchfile]]\tCreates a tree patch. If omitted, it appends\n"
      "\t\t\t\t'.chk' and '.patch' to 'DIR'\n"
      "  -f [patchfile]\t\tRepairs DIR in place. If omitted, the default\n"
      "\t\t\t\t'DIR'.patch is used.\n"
      "Example:\n"
      "  tald-tree PhotosBad -c\t\t-> Creates PhotosBad.chk\n"
      "  tald-tree Photos -p PhotosBad.chk PhotosBad.patch\n"
      "\t\t\t\t-> Creates a patch for PhotosBad\n"
      "  tald-tree PhotosBad -f\t\t-> Repairs PhotosBad\n"
      "\n"
      "Free software under the MIT License; it comes with no warranty.\n",
      kProductName, kVersion);
}

void print_tree_help() {
  // The default block size is printed from DEFAULT_BLOCK_SIZE at run time, unlike the usage text,
  // which spells it out.
  std::printf(
      "Usage: tald-tree DIR -c[block] [checkfile]\n"
      "  or:  tald-tree DIR -p [checkfile [patchfile]]\n"
      "  or:  tald-tree DIR -f [patchfile]\n"
      "Repairs a damaged directory tree from a good copy kept elsewhere, as tald\n"
      "repairs one file: -c on the damaged tree writes a small checksum file of\n"
      "every file, directory and symlink; -p on the good tree writes a patch of\n"
      "what differs; -f writes that patch into the damaged tree in place.\n"
      "Default names: DIR without trailing slashes, plus '.chk' and '.patch'.\n"
      "\n"
      "  -c[block]    blocks of 'block' bytes (default %u)\n"
      "  -h, --help   print this help and exit\n"
      "  --version    print the version and exit\n"
      "\n"
      "Exit status: 0 on success, 255 on failure or when -p finds the trees\n"
      "identical.\n",
      static_cast<unsigned>(DEFAULT_BLOCK_SIZE));
}

void print_tree_version() {
  std::printf("tald-tree (%s) %s\n", kProductName, kVersion);
  std::puts("Free software under the MIT License; it comes with no warranty.");
}

}  // namespace tald
