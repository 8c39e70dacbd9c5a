/*
 * Builds an escaped copy byte by byte: backslash, newline and tab get two-character escapes, other
 * control bytes and DEL get \xNN, and everything else passes unchanged.
 */
#include "tree/printable.h"

#include <cstdio>

namespace tald {

std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // The unsigned value keeps bytes above 0x7f, which are negative where char is signed, from
    // matching the < 0x20 test.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tald
