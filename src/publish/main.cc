// tald-publish: writes the index of a good copy for tald-fetch.
#include <cstdio>
#include <string>

#include "common/progress.h"
#include "platform/entry.h"
#include "platform/interrupt.h"
#include "publish/publish_args.h"

int program_main(int argc, char** argv) {
  std::string index_name;
  tald::PublishCommand cmd;
  switch (tald::parse_publish_args(argc, argv, index_name, cmd)) {
    case tald::PublishParse::kRun:
      break;
    case tald::PublishParse::kHelp:
      tald::print_publish_help();
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    case tald::PublishParse::kVersion:
      tald::print_publish_version();
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    case tald::PublishParse::kFailed:
      return 2;
  }
  tald::Progress::set_program("tald-publish");
  tald::install_interrupt_cleanup();
  return tald::publish_index(cmd);
}
