// The command-line parser on arbitrary argument vectors: the input split at
// zero bytes. A parsed command must name everything its action needs, and
// every name made up from the file name must fit its buffer.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.h"
#include "fuzz_support.h"

using namespace tald::fuzz;

namespace {

bool points_into(const char* p, const char (&buffer)[tald::PATH_BUFFER_SIZE]) {
  return p >= buffer && p < buffer + tald::PATH_BUFFER_SIZE;
}

// A name either is one of the arguments or was made from the whole file
// name and suffix.
void check_name(const char* name, const char* filename, std::string_view suffix,
                const tald::NameBuffers& names, const std::vector<char*>& argv) {
  if (points_into(name, names.first) || points_into(name, names.second)) {
    check(name == names.first || name == names.second, "a name starts inside a buffer");
    const std::size_t length = strnlen(name, tald::PATH_BUFFER_SIZE);
    check(length < tald::PATH_BUFFER_SIZE, "a made-up name does not fit", length);
    const std::string expected = std::string(filename) + std::string(suffix);
    check(expected == name, "a made-up name is not the file name and suffix", length);
    return;
  }
  bool is_argument = false;
  for (std::size_t i = 1; i + 1 < argv.size(); ++i) is_argument |= name == argv[i];
  check(is_argument, "a name is neither an argument nor made up");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  if (size > 0) {
    args.emplace_back();
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == 0) {
        args.emplace_back();
      } else {
        args.back() += static_cast<char>(data[i]);
      }
    }
  }
  std::string program = "tald";
  std::vector<char*> argv{program.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size() - 1);

  tald::NameBuffers names;
  tald::Command cmd;
  tald::ParseResult result;
  {
    Quiet quiet;
    result = tald::parse_args(argc, argv.data(), names, cmd);
  }
  bool any_option = false;
  for (const std::string& a : args) any_option |= !a.empty() && a[0] == '-';
  check(result == tald::ParseResult::kOk || any_option, "refused a command line without options");
  // Only a file name too long for a derived name fails outright.
  check(result != tald::ParseResult::kFailed ||
            (cmd.filename != nullptr && std::strlen(cmd.filename) > tald::PATH_BUFFER_SIZE - 7),
        "failed without a long file name");
  if (result != tald::ParseResult::kOk) return 0;

  using tald::Action;
  if (cmd.action == Action::kNone) {
    check(cmd.checkfile == nullptr && cmd.patchfile == nullptr, "names without an action");
    check(!any_option, "an option parsed as no action");
    return 0;
  }
  check(cmd.filename != nullptr, "an action without a file name");
  check(cmd.filename[0] != '-', "an option taken for the file name");
  check(cmd.block_size != 0, "block size 0");
  const bool needs_checkfile = cmd.action == Action::kChecksum || cmd.action == Action::kPatch;
  const bool needs_patchfile = cmd.action == Action::kPatch || cmd.action == Action::kFix;
  check(needs_checkfile == (cmd.checkfile != nullptr), "checkfile does not suit the action",
        static_cast<unsigned char>(cmd.action));
  check(needs_patchfile == (cmd.patchfile != nullptr), "patchfile does not suit the action",
        static_cast<unsigned char>(cmd.action));
  if (cmd.checkfile != nullptr) check_name(cmd.checkfile, cmd.filename, ".chk", names, argv);
  if (cmd.patchfile != nullptr) check_name(cmd.patchfile, cmd.filename, ".patch", names, argv);
  check(cmd.filename != cmd.checkfile && cmd.filename != cmd.patchfile,
        "the file name doubles as another name");
  check(cmd.checkfile == nullptr || cmd.checkfile != cmd.patchfile, "one name for two files");
  return 0;
}
