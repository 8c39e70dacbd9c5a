// The command line: tald filename ACTION [ARGS]. Parsing is kept apart from
// running the action so that it can be tested on argument vectors alone.
#ifndef TALD_CLI_ARGS_H_
#define TALD_CLI_ARGS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "checksum/checksum_file.h"

namespace tald {

inline constexpr std::size_t PATH_BUFFER_SIZE = 1024;

enum class Action : char { kNone = 0, kChecksum = 'c', kPatch = 'p', kFix = 'f' };

// Storage for the derived names; the Command points into it.
struct NameBuffers {
  char first[PATH_BUFFER_SIZE];   // the checksum name, or the patch name of -f
  char second[PATH_BUFFER_SIZE];  // the patch name of -p, which needs both
};

struct Command {
  Action action = Action::kNone;
  const char* filename = nullptr;
  const char* checkfile = nullptr;
  const char* patchfile = nullptr;
  std::uint32_t block_size = DEFAULT_BLOCK_SIZE;
};

enum class ParseResult {
  kOk,     // cmd holds the command; with no option, its action is kNone
  kUsage,  // an argument error: the caller prints the usage text
  kFailed  // reported in full; no usage text follows
};

// Parses argv[1] to argv[argc - 1] into cmd, reporting argument errors
// (and the block size warning) on stderr.
ParseResult parse_args(int argc, char* const* argv, NameBuffers& names, Command& cmd);

// The digits after -c: decimal digits only, with a value from 1 to
// 4294967295; anything else (a sign, a space, a suffix such as "k") is no
// block size.
std::optional<std::uint32_t> parse_block_size(std::string_view text);

// filename followed by suffix, if both fit the buffer with the zero; a
// name is never cut.
bool derive_name(char (&buffer)[PATH_BUFFER_SIZE], const char* filename, std::string_view suffix);

// Runs the action of cmd and returns its result.
int run_command(const Command& cmd);

}  // namespace tald

#endif  // TALD_CLI_ARGS_H_
