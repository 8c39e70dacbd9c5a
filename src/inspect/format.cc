/*
 * Turns counts, shares, raw byte strings and entry kinds into the text tald-inspect prints. count
 * builds on grouped and percent on percent_number, and json_string checks each byte run with the
 * local UTF-8 decoder before copying it.
 */
#include "inspect/format.h"

#include <cstdio>

namespace tald::inspect {

std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A space goes before each digit that has a multiple of three digits after it. 80213 has five
    // digits, so at i = 2, 5 − 2 = 3 and the result is "80 213".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

std::string count(std::uint64_t n, std::string_view one, std::string_view many) {
  // Only exactly 1 takes the singular, so 0 reads "0 bytes".
  return grouped(n) + " " + std::string(n == 1 ? one : many);
}

std::string percent_number(std::uint64_t part, std::uint64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f",
                static_cast<double>(part) * 100.0 / static_cast<double>(whole));
  return text;
}

std::string percent(std::uint64_t part, std::uint64_t whole) {
  // Rounding only: below 0.005 % "0.00%" would claim that nothing is there.
  if (part > 0 && static_cast<double>(part) * 100.0 / static_cast<double>(whole) < 0.005) {
    return "under 0.01%";
  }
  return percent_number(part, whole) + "%";
}

namespace {

// The length of the UTF-8 sequence at text[i], or 0 if none starts there.
std::size_t utf8_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length;
  std::uint32_t code;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    // Continuation bytes, C0, C1 and F5 to FF never start a sequence.
    return 0;
  }
  // A sequence cut short by the end of text is invalid and is never read past the end.
  if (text.size() - i < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits. C3 A9 gives 0x03 << 6 | 0x29 = 0xE9, which is at least
    // 0x80, so the length is 2.
    code = code << 6 | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const std::size_t length = utf8_length(text, i);
    // Each byte that starts no valid sequence becomes one escaped U+FFFD, and decoding resumes at
    // the very next byte.
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text, i, length);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
    i += length;
  }
  return out + "\"";
}

const char* entry_kind_name(EntryKind kind) {
  switch (kind) {
    case EntryKind::kFile:
      return "file";
    case EntryKind::kDirectory:
      return "directory";
    case EntryKind::kSymlink:
      return "symlink";
    case EntryKind::kExtra:
      // kExtra, like any value outside the named cases, ends at the return below.
      break;
  }
  return "extra";
}

}  // namespace tald::inspect
