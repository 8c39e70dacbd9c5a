// Constants for the CRC-32 kernels, computed by the compiler from the
// polynomial rather than pasted in.
//
// Bit-reflected form: bit i of a 32-bit value is the coefficient of x^(31-i),
// the order in which the reflected CRC consumes message bits. Multiplying by x
// is then a right shift, and x^32 folds back in as CRC32_POLYNOMIAL.
//
// The folding identities follow Gopal et al., "Fast CRC Computation for
// Generic Polynomials Using PCLMULQDQ Instruction" (Intel, 2009).
#ifndef TALD_CHECKSUM_CRC32_CONSTS_H_
#define TALD_CHECKSUM_CRC32_CONSTS_H_

#include <cstdint>

#include "checksum/crc32.h"

namespace tald {
namespace crc32_internal {

// x^k mod P, bit-reflected.
constexpr std::uint32_t xpow_mod_p(unsigned k) {
  std::uint32_t r = 0x80000000u;  // x^0
  for (unsigned i = 0; i < k; ++i) r = (r >> 1) ^ ((r & 1) ? CRC32_POLYNOMIAL : 0);
  return r;
}

// Reverses the low `bits` bits of v.
constexpr std::uint64_t reflect(std::uint64_t v, int bits) {
  std::uint64_t r = 0;
  for (int i = 0; i < bits; ++i) r |= ((v >> i) & 1) << (bits - 1 - i);
  return r;
}

// P itself, all 33 coefficients, bit-reflected: bit i holds x^(32-i).
inline constexpr std::uint64_t kPolyReflected33 = (std::uint64_t{CRC32_POLYNOMIAL} << 1) | 1;

// floor(x^64 / P), degree 32, bit-reflected over 33 bits: the Barrett
// constant that turns a 64-bit remainder into the 32-bit CRC.
constexpr std::uint64_t barrett_mu_reflected33() {
  const std::uint64_t p = reflect(kPolyReflected33, 33);  // x^32 at bit 32
  std::uint64_t window = std::uint64_t{1} << 32;          // x^64, top of the dividend
  std::uint64_t q = 0;
  for (int step = 0; step < 33; ++step) {  // one quotient bit per degree 64..32
    const std::uint64_t bit = window >> 32;
    if (bit) window ^= p;
    q = (q << 1) | bit;
    window <<= 1;
  }
  return reflect(q, 33);
}

// Folding a 128-bit chunk forward by `distance` bits. A carry-less product of
// two reflected operands comes out one degree low, and a 32-bit reflected
// multiplier sits 33 degrees below the 128-bit lane it lands in; hence the
// -33: the low-degree half (high qword) needs x^distance, the high-degree half
// (low qword) x^(distance + 64).
struct FoldMultipliers {
  std::uint64_t low_qword;   // x^(distance + 31) mod P
  std::uint64_t high_qword;  // x^(distance - 33) mod P
};

constexpr FoldMultipliers fold_multipliers(unsigned distance) {
  return {xpow_mod_p(distance + 31), xpow_mod_p(distance - 33)};
}

// Final reduction of a 128-bit value V to CRC = V * x^32 mod P, in three
// products: 128 -> 96 bits (x^95), 96 -> 64 bits (x^63), then Barrett.
inline constexpr std::uint64_t kReduce128To96 = xpow_mod_p(95);
inline constexpr std::uint64_t kReduce96To64 = xpow_mod_p(63);
inline constexpr std::uint64_t kBarrettMu = barrett_mu_reflected33();

}  // namespace crc32_internal
}  // namespace tald

#endif  // TALD_CHECKSUM_CRC32_CONSTS_H_
