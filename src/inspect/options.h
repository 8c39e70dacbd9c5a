// The command line of tald-inspect: options anywhere, then one file to
// explain or two checksum files to compare. Kept apart from main() so that
// main only dispatches.
#ifndef TALD_INSPECT_OPTIONS_H_
#define TALD_INSPECT_OPTIONS_H_

namespace tald::inspect {

inline constexpr unsigned kDefaultWidth = 64;
// A map wider than any screen would only wrap.
inline constexpr unsigned kMaxWidth = 1000;

struct Options {
  bool all = false;  // every row of a long table
  bool map = false;  // the damage map, even when standard output is no terminal
  bool json = false;
  unsigned width = kDefaultWidth;
  const char* first = nullptr;
  const char* second = nullptr;  // set for a comparison
};

enum class ParseResult {
  kRun,
  kHelp,
  kVersion,
  kFailed  // reported on standard error
};

// Parses argv[1] to argv[argc - 1] into options.
ParseResult parse_options(int argc, char* const* argv, Options& options);

// Both write to standard output.
void print_help();
void print_version();

}  // namespace tald::inspect

#endif  // TALD_INSPECT_OPTIONS_H_
