// tald: detects and repairs corruption in a file by comparing it, block by
// block, with a good copy kept elsewhere.
#include "cli/args.h"
#include "cli/usage.h"
#include "platform/entry.h"
#include "platform/interrupt.h"

int program_main(int argc, char** argv) {
  if (argc < 2) {
    tald::print_usage();
    return 0;
  }
  tald::NameBuffers names;
  tald::Command cmd;
  switch (tald::parse_args(argc, argv, names, cmd)) {
    case tald::ParseResult::kOk:
      if (cmd.action != tald::Action::kNone) break;
      [[fallthrough]];
    case tald::ParseResult::kUsage:
      tald::print_usage();
      return -1;
    case tald::ParseResult::kFailed:
      return -1;
  }
  tald::install_interrupt_cleanup();
  return tald::run_command(cmd);
}
