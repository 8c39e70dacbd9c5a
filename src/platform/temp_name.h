// The name of an output's temporary file, for every system: the output's
// own name, so that one left by a killed run is recognisable, then
// ".tald-" and six characters.
#ifndef TALD_PLATFORM_TEMP_NAME_H_
#define TALD_PLATFORM_TEMP_NAME_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tald {

// name cut, never inside a UTF-8 sequence, so that the result fits in
// `limit` bytes; the six characters come from seed. Where even the suffix
// does not fit (a path at the system's limit), the name goes, then the
// characters beyond one; below seven bytes only random characters are
// left.
std::string temp_name(const std::string& name, std::size_t limit, std::uint64_t seed);

// A seed for temp_name(), different for every attempt of every process.
std::uint64_t temp_seed(std::uint64_t attempt);

// Whether candidate ends as the names temp_name() gives that keep some of
// the name: ".tald-" and six of its characters.
bool ends_as_temp_name(std::string_view candidate);

// Whether temp_name(name, limit, seed) gives candidate for some seed: a
// file a run killed outright (SIGKILL, a crash) left. False where those
// names keep nothing of name, since they cannot be told apart.
bool is_temp_name_of(std::string_view candidate, const std::string& name, std::size_t limit);

}  // namespace tald

#endif  // TALD_PLATFORM_TEMP_NAME_H_
