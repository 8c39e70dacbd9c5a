// Numbers and strings as tald-inspect writes them for people and for
// scripts.
#ifndef TALD_INSPECT_FORMAT_H_
#define TALD_INSPECT_FORMAT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "tree/printable.h"
#include "tree/tree_format.h"

namespace tald::inspect {

// Digits in groups of three, a space between: "80 213". Byte positions in
// the millions and billions are read at a glance this way.
std::string grouped(std::uint64_t n);

// n, grouped, and the noun that fits it: "1 byte", "3 bytes".
std::string count(std::uint64_t n, std::string_view one, std::string_view many);

// part as a share of whole, two decimals: "2.34%"; a share too small to
// show is "under 0.01%" rather than a misleading "0.00%". REQUIRES: whole > 0.
std::string percent(std::uint64_t part, std::uint64_t whole);

// The same share as a JSON number with two decimals.
std::string percent_number(std::uint64_t part, std::uint64_t whole);

// text as a quoted JSON string. Bytes that are not UTF-8 (a file name may
// hold any) become U+FFFD, so that the output always parses.
std::string json_string(std::string_view text);

// "file", "directory", "symlink" or "extra".
const char* entry_kind_name(EntryKind kind);

}  // namespace tald::inspect

#endif  // TALD_INSPECT_FORMAT_H_
