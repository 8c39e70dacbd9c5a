// tald-inspect: explains the checksum files and patches that tald writes,
// and compares two checksum files of one file. It only reads.
#include <cerrno>
#include <cstdio>

#include "inspect/inspect.h"
#include "inspect/messages.h"
#include "inspect/options.h"
#include "platform/entry.h"
#include "platform/terminal.h"

int program_main(int argc, char** argv) {
  namespace inspect = tald::inspect;
  inspect::Options options;
  switch (inspect::parse_options(argc, argv, options)) {
    case inspect::ParseResult::kRun:
      break;
    case inspect::ParseResult::kHelp:
      inspect::print_help();
      return 0;
    case inspect::ParseResult::kVersion:
      inspect::print_version();
      return 0;
    case inspect::ParseResult::kFailed:
      return inspect::kTrouble;
  }
  // The map is for people; a script gets the same facts from --json.
  const bool map = !options.json && (options.map || tald::is_terminal(stdout));
  const auto report = options.json
                          ? inspect::make_json_report()
                          : inspect::make_text_report(options.all, map ? options.width : 0);
  int status = options.second != nullptr
                   ? inspect::compare_checksum_files(options.first, options.second, *report)
                   : inspect::inspect_file(options.first, *report);
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    inspect::msg::cant_write_output(errno != 0 ? errno : EIO);
    status = inspect::kTrouble;
  }
  return status;
}
