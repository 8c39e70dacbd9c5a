// tald: detects and repairs corruption in a file by comparing it, block by
// block, with a good copy kept elsewhere.
#include "cli/args.h"
#include "cli/usage.h"
#include "common/file.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    tald::print_usage();
    return 0;
  }
  tald::NameBuffers names;
  tald::Command cmd;
  if (!tald::parse_args(argc, argv, names, cmd) || cmd.action == tald::Action::kNone) {
    tald::print_usage();
    return -1;
  }
  tald::install_interrupt_cleanup();
  return tald::run_command(cmd);
}
