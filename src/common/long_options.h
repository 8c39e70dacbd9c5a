// The pieces of a command line in the style of tald's companions: options
// anywhere, "--name VALUE" or "--name=VALUE", numbers in decimal digits.
#ifndef TALD_COMMON_LONG_OPTIONS_H_
#define TALD_COMMON_LONG_OPTIONS_H_

#include <cstdint>
#include <optional>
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

// Decimal digits only, from min to max: "64", never "64k", "+64" or "".
std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t min,
                                          std::uint64_t max);

}  // namespace tald

#endif  // TALD_COMMON_LONG_OPTIONS_H_
