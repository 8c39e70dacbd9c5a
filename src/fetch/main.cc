// tald-fetch: repairs a file from a published good copy.
#include <cstdio>

#include "common/progress.h"
#include "fetch/fetch_args.h"
#include "platform/entry.h"
#include "platform/interrupt.h"

int program_main(int argc, char** argv) {
  tald::FetchCommand cmd;
  // Help and version return before any interrupt cleanup is installed; their exit status is
  // nonzero only when writing to stdout failed.
  switch (tald::parse_fetch_args(argc, argv, cmd)) {
    case tald::FetchParse::kRun:
      break;
    case tald::FetchParse::kHelp:
      tald::print_fetch_help();
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : tald::kFetchUsage;
    case tald::FetchParse::kVersion:
      tald::print_fetch_version();
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : tald::kFetchUsage;
    case tald::FetchParse::kFailed:
      return tald::kFetchUsage;
  }
  // The name is set and interrupt cleanup installed only for a real run, before run_fetch starts.
  tald::Progress::set_program("tald-fetch");
  tald::install_interrupt_cleanup();
  return tald::run_fetch(cmd);
}
