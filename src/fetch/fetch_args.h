// The command line of tald-fetch: FILE SOURCE [--sha256 HEX] [--index
// SOURCE] [--mirror SOURCE]... [--dry-run | --verify], options anywhere,
// and --help and --version.
#ifndef TALD_FETCH_FETCH_ARGS_H_
#define TALD_FETCH_FETCH_ARGS_H_

#include "fetch/fetch.h"

namespace tald {

enum class FetchParse { kRun, kHelp, kVersion, kFailed };

// Parses argv[1] to argv[argc - 1] into cmd, reporting errors on standard
// error.
FetchParse parse_fetch_args(int argc, char* const* argv, FetchCommand& cmd);

// Both write to standard output.
void print_fetch_help();
void print_fetch_version();

}  // namespace tald

#endif  // TALD_FETCH_FETCH_ARGS_H_
