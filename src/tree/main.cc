// tald-tree: repairs a damaged directory tree from a good copy kept
// elsewhere, with tald's three steps over every entry of the tree.
#include <cstdio>

#include "common/progress.h"
#include "platform/entry.h"
#include "platform/interrupt.h"
#include "platform/open_files.h"
#include "tree/tree_args.h"

int program_main(int argc, char** argv) {
  if (argc < 2) {
    tald::print_tree_usage();
    return 0;
  }
  tald::NameBuffers names;
  tald::Command cmd;
  switch (tald::parse_tree_args(argc, argv, names, cmd)) {
    case tald::TreeParseResult::kRun:
      break;
    case tald::TreeParseResult::kUsage:
      tald::print_tree_usage();
      return -1;
    case tald::TreeParseResult::kHelp:
      tald::print_tree_help();
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : -1;
    case tald::TreeParseResult::kVersion:
      tald::print_tree_version();
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : -1;
    case tald::TreeParseResult::kFailed:
      return -1;
  }
  tald::Progress::set_program("tald-tree");
  tald::install_interrupt_cleanup();
  tald::raise_open_file_limit();
  return tald::run_tree_command(cmd);
}
