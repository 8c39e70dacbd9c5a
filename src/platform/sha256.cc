#include "platform/sha256.h"

#include <algorithm>

namespace tald {

namespace {

// What a hole reads as, hashed a piece at a time.
constexpr std::uint8_t kZeros[65536] = {};

}  // namespace

void Sha256::update_zeros(std::uint64_t count) {
  while (count > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof kZeros));
    update({kZeros, n});
    count -= n;
  }
}

}  // namespace tald
