#ifndef TALD_CLI_USAGE_H_
#define TALD_CLI_USAGE_H_

namespace tald {

inline constexpr char kProductName[] = "Tessaldor";
inline constexpr char kVersion[] = "0.3.1.76";

// Writes the usage text to standard output.
void print_usage();

}  // namespace tald

#endif  // TALD_CLI_USAGE_H_
