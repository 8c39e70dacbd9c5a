// The name of an output's temporary file, for every system: the output's
// own name, so that one left by a killed run is recognisable, then
// ".tald-" and six characters.
#ifndef TALD_PLATFORM_TEMP_NAME_H_
#define TALD_PLATFORM_TEMP_NAME_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace tald {

// name cut, never inside a UTF-8 sequence, so that the result fits in
// `limit` bytes; the six characters come from seed. Where even the suffix
// does not fit (a path at the system's limit), the name goes, then the
// characters beyond one; below seven bytes only random characters are
// left.
std::string temp_name(const std::string& name, std::size_t limit, std::uint64_t seed);

// A seed for temp_name(), different for every attempt of every process.
std::uint64_t temp_seed(std::uint64_t attempt);

}  // namespace tald

#endif  // TALD_PLATFORM_TEMP_NAME_H_
