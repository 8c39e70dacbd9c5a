/*
 * Matches long options in argv and reads bounded decimal numbers for the tools' command lines.
 */
#include "common/long_options.h"

namespace tald {

OptionMatch match_option(int argc, char* const* argv, int& i, std::string_view name,
                         const char*& value) {
  const std::string_view arg = argv[i];
  if (!arg.starts_with(name)) return OptionMatch::kNo;
  // A bare "--block" takes the next argument as its value, moving i onto it.
  if (arg.size() == name.size()) {
    if (i + 1 >= argc) return OptionMatch::kMissing;
    value = argv[++i];
    return OptionMatch::kValue;
  }
  // "--blocks" is another option, not "--block" with a value.
  if (arg[name.size()] != '=') return OptionMatch::kNo;
  value = argv[i] + name.size() + 1;
  return OptionMatch::kValue;
}

std::optional<std::uint64_t> parse_number(std::string_view text, std::uint64_t min,
                                          std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Stops before value passes max: with max 100, "101" fails at value 10, since 10 > 99 / 10.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value < min) return std::nullopt;
  return value;
}

}  // namespace tald
