#include "platform/temp_name.h"

#include <algorithm>

namespace tald {

namespace {

constexpr char kMark[] = ".tald-";
constexpr std::size_t kMarkLength = sizeof kMark - 1;
constexpr std::size_t kRandomChars = 6;
constexpr std::size_t kSuffixLength = kMarkLength + kRandomChars;
constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

std::uint64_t mix(std::uint64_t x) {  // splitmix64's finaliser
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

}  // namespace

std::string temp_name(const std::string& name, std::size_t limit, std::uint64_t seed) {
  std::string result;
  std::size_t random_chars = kRandomChars;
  if (limit > kSuffixLength) {
    std::size_t keep = limit - kSuffixLength;
    if (keep < name.size()) {
      while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    } else {
      keep = name.size();
    }
    result = name.substr(0, keep) + kMark;
  } else if (limit > kMarkLength) {
    result = kMark;
    random_chars = limit - kMarkLength;
  } else {
    random_chars = std::max<std::size_t>(limit, 1);
  }
  // Not secret, only unlikely to collide: creating the file exclusively
  // settles any collision.
  for (std::uint64_t bits = mix(seed), i = 0; i < random_chars; ++i, bits /= 36) {
    result += kAlphabet[bits % 36];
  }
  return result;
}

bool ends_as_temp_name(std::string_view candidate) {
  if (candidate.size() <= kSuffixLength) return false;
  const std::string_view random = candidate.substr(candidate.size() - kRandomChars);
  return candidate.substr(candidate.size() - kSuffixLength, kMarkLength) == kMark &&
         random.find_first_not_of(kAlphabet) == std::string_view::npos;
}

bool is_temp_name_of(std::string_view candidate, const std::string& name, std::size_t limit) {
  // The characters drawn are all that differ between the names given.
  const std::string given = temp_name(name, limit, 0);
  return given.size() > kSuffixLength && candidate.size() == given.size() &&
         candidate.starts_with(std::string_view(given).substr(0, given.size() - kRandomChars)) &&
         ends_as_temp_name(candidate);
}

}  // namespace tald
