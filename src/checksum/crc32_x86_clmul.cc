// CRC-32 by folding with PCLMULQDQ over 128-bit lanes (Gopal et al., "Fast
// CRC Computation for Generic Polynomials Using PCLMULQDQ Instruction",
// Intel, 2009).
//
// Read the message as a polynomial, first byte highest. A 128-bit chunk A
// followed d bits later by a chunk B contributes A*x^d + B; multiplying each
// 64-bit half of A by x^d mod P (aligned as crc32_consts.h explains) and
// adding B gives a 128-bit value with the same remainder. Eight such
// accumulators run side by side so the multiplier's latency overlaps; they
// fold into one, a 1-15 byte tail joins through an overlapping load, and the
// last 128 bits reduce to 32 with two products and a Barrett reduction.
//
// Contract: needs PCLMULQDQ and SSE4.1 (pblendvb, pextrd). Inputs shorter
// than 16 bytes go to slicing; every load lies inside [data, data + length).
#include "checksum/crc32.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "checksum/crc32_four_blocks.h"
#include "checksum/crc32_x86_fold128.h"

namespace tald {
namespace crc32_internal {

#define TALD_CLMUL_TARGET [[gnu::target("pclmul,sse4.1")]]

TALD_CLMUL_TARGET
std::uint32_t crc32_x86_pclmulqdq_sse41(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  if (n < 16) return crc32_slice16(crc, p, n);
  // The preset: the register enters as the first 32 message bits' partner.
  const __m128i init = _mm_cvtsi32_si128(static_cast<int>(~crc));
  __m128i x0;
  if (n >= 128) {
    x0 = _mm_xor_si128(load(p), init);
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    __m128i x4 = load(p + 64), x5 = load(p + 80), x6 = load(p + 96), x7 = load(p + 112);
    p += 128;
    n -= 128;
    const __m128i k1024 = fold_constant<1024>();
    while (n >= 128) {
      x0 = fold(x0, load(p), k1024);
      x1 = fold(x1, load(p + 16), k1024);
      x2 = fold(x2, load(p + 32), k1024);
      x3 = fold(x3, load(p + 48), k1024);
      x4 = fold(x4, load(p + 64), k1024);
      x5 = fold(x5, load(p + 80), k1024);
      x6 = fold(x6, load(p + 96), k1024);
      x7 = fold(x7, load(p + 112), k1024);
      p += 128;
      n -= 128;
    }
    const __m128i k512 = fold_constant<512>();
    x0 = fold(x0, x4, k512);
    x1 = fold(x1, x5, k512);
    x2 = fold(x2, x6, k512);
    x3 = fold(x3, x7, k512);
    if (n >= 64) {
      x0 = fold(x0, load(p), k512);
      x1 = fold(x1, load(p + 16), k512);
      x2 = fold(x2, load(p + 32), k512);
      x3 = fold(x3, load(p + 48), k512);
      p += 64;
      n -= 64;
    }
    const __m128i k256 = fold_constant<256>();
    x0 = fold(x0, x2, k256);
    x1 = fold(x1, x3, k256);
    x0 = fold(x0, x1, fold_constant<128>());
  } else if (n >= 32) {
    x0 = _mm_xor_si128(load(p), init);
    __m128i x1 = load(p + 16);
    p += 32;
    n -= 32;
    const __m128i k256 = fold_constant<256>();
    while (n >= 32) {
      x0 = fold(x0, load(p), k256);
      x1 = fold(x1, load(p + 16), k256);
      p += 32;
      n -= 32;
    }
    x0 = fold(x0, x1, fold_constant<128>());
  } else {
    x0 = _mm_xor_si128(load(p), init);
    p += 16;
    n -= 16;
  }
  const __m128i k128 = fold_constant<128>();
  while (n >= 16) {
    x0 = fold(x0, load(p), k128);
    p += 16;
    n -= 16;
  }
  if (n) x0 = fold_tail(x0, p, n);
  return ~reduce(x0);
}

// Four blocks at once, each with the folds above but two accumulators: one
// block's chain of dependent folds is latency-bound on small blocks, and
// four blocks' chains interleave to keep the multiplier busy.

namespace {

constexpr std::size_t kLanes = 4;  // as four_blocks_at_a_time() hands them out

// Blocks longer than this are left to the one-block kernel, whose eight
// accumulators keep the multiplier as busy.
constexpr std::size_t kMaxInterleavedBlock = 4096;

// The CRCs of kLanes blocks of n >= 16 bytes each.
TALD_CLMUL_TARGET inline void crc32_interleaved(const std::uint8_t* const block[kLanes],
                                                std::size_t n, std::uint32_t out[kLanes]) {
  const __m128i init = _mm_cvtsi32_si128(-1);
  const __m128i k128 = fold_constant<128>();
  __m128i x[kLanes];
  std::size_t at;
  if (n >= 32) {
    __m128i y[kLanes];
#pragma GCC unroll 4
    for (std::size_t j = 0; j < kLanes; ++j) {
      x[j] = _mm_xor_si128(load(block[j]), init);
      y[j] = load(block[j] + 16);
    }
    const __m128i k256 = fold_constant<256>();
    for (at = 32; at + 32 <= n; at += 32) {
#pragma GCC unroll 4
      for (std::size_t j = 0; j < kLanes; ++j) {
        x[j] = fold(x[j], load(block[j] + at), k256);
        y[j] = fold(y[j], load(block[j] + at + 16), k256);
      }
    }
#pragma GCC unroll 4
    for (std::size_t j = 0; j < kLanes; ++j) x[j] = fold(x[j], y[j], k128);
  } else {
#pragma GCC unroll 4
    for (std::size_t j = 0; j < kLanes; ++j) x[j] = _mm_xor_si128(load(block[j]), init);
    at = 16;
  }
  for (; at + 16 <= n; at += 16) {
#pragma GCC unroll 4
    for (std::size_t j = 0; j < kLanes; ++j) x[j] = fold(x[j], load(block[j] + at), k128);
  }
  if (at < n) {
#pragma GCC unroll 4
    for (std::size_t j = 0; j < kLanes; ++j) x[j] = fold_tail(x[j], block[j] + at, n - at);
  }
#pragma GCC unroll 4
  for (std::size_t j = 0; j < kLanes; ++j) out[j] = ~reduce(x[j]);
}

}  // namespace

// Flattened, so that the four-block function inlines through the shared
// loop under this function's instruction set.
TALD_CLMUL_TARGET
[[gnu::flatten]] void crc32_blocks_x86_pclmulqdq_sse41(const std::uint8_t* data,
                                                       std::size_t block_size, std::size_t count,
                                                       std::uint32_t* out) {
  if (block_size < 16 || block_size > kMaxInterleavedBlock) {
    for (std::size_t i = 0; i < count; ++i) {
      out[i] = crc32_x86_pclmulqdq_sse41(0, data + i * block_size, block_size);
    }
    return;
  }
  four_blocks_at_a_time<crc32_interleaved>(data, block_size, count, out);
}

#undef TALD_CLMUL_TARGET

}  // namespace crc32_internal
}  // namespace tald

#endif  // __x86_64__ && __GNUC__
