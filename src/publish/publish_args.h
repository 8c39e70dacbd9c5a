// The command line of tald-publish: GOOD [INDEX] [--block N] [--segment N],
// options anywhere, and --help and --version.
#ifndef TALD_PUBLISH_PUBLISH_ARGS_H_
#define TALD_PUBLISH_PUBLISH_ARGS_H_

#include <string>

#include "publish/publish.h"

namespace tald {

enum class PublishParse { kRun, kHelp, kVersion, kFailed };

// Parses argv[1] to argv[argc - 1] into cmd; the index's default name goes
// into index_name, which cmd then points at. Errors are reported on
// standard error.
PublishParse parse_publish_args(int argc, char* const* argv, std::string& index_name,
                                PublishCommand& cmd);

// Both write to standard output.
void print_publish_help();
void print_publish_version();

}  // namespace tald

#endif  // TALD_PUBLISH_PUBLISH_ARGS_H_
