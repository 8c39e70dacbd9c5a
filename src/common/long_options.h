// The pieces of a command line in the style of tald's companions: options
// anywhere, "--name VALUE" or "--name=VALUE", numbers in decimal digits.
#ifndef TALD_COMMON_LONG_OPTIONS_H_
#define TALD_COMMON_LONG_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tald {

enum class OptionMatch {
  kNo,       // argv[i] is not this option
  kValue,    // value set; i moved past what the option took
  kMissing,  // the option, with nothing after it
};

// Whether argv[i] is the option `name` ("--block") with its value.
OptionMatch match_option(int argc, char* const* argv, int& i, std::string_view name,
                         const char*& value);

// Walks argv[1] to argv[argc - 1]. An argument that is no option (a lone
// "-" is a name, and so is everything after "--") goes to names, as many as
// there is room for, and counts in name_count either way. Each option goes
// to on_option(i), which may take the arguments after it by moving i on,
// and returns false to end the walk, which then returns false.
template <typename OnOption>
bool walk_arguments(int argc, char* const* argv, std::span<const char*> names, int& name_count,
                    OnOption&& on_option) {
  name_count = 0;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      if (static_cast<std::size_t>(name_count) < names.size()) names[name_count] = argv[i];
      ++name_count;
    } else if (arg == "--") {
      options_end = true;
    } else if (!on_option(i)) {
      return false;
    }
  }
  return true;
}

// Decimal digits only, from min to max: "64", never "64k", "+64" or "".
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t min,
                                          std::uint64_t max);

}  // namespace tald

#endif  // TALD_COMMON_LONG_OPTIONS_H_
