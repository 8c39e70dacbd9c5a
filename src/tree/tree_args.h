// The command line of tald-tree: tald's, with a directory in place of the
// file (tald-tree DIR ACTION [ARGS]), and --help and --version.
#ifndef TALD_TREE_TREE_ARGS_H_
#define TALD_TREE_TREE_ARGS_H_

#include "cli/args.h"

namespace tald {

enum class TreeParseResult {
  kRun,      // cmd holds the command
  kUsage,    // no arguments, or an argument error: the usage text follows
  kHelp,
  kVersion,
  kFailed    // reported in full
};

// Parses argv[1] to argv[argc - 1] as tald does; derived names come from
// the directory without its trailing slashes, so that they lie beside it.
TreeParseResult parse_tree_args(int argc, char* const* argv, NameBuffers& names, Command& cmd);

// Runs the action of cmd and returns its result.
int run_tree_command(const Command& cmd);

// Each writes to standard output.
void print_tree_usage();
void print_tree_help();
void print_tree_version();

}  // namespace tald

#endif  // TALD_TREE_TREE_ARGS_H_
