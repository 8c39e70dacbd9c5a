// CRC-32 on 64-bit ARM with two optional ARMv8-A extensions.
//
// The CRC32 instructions compute this very CRC (reflected, 0xEDB88320, no
// inversion) eight bytes per CRC32X, but each waits for the previous one's
// result, and the cores with published figures issue one a cycle at most:
// 8 bytes a cycle is their ceiling even over interleaved streams, which then
// need combining. PMULL folding (the method of crc32_x86_clmul.cc) has no chain
// between its eight accumulators and costs two PMULLs per 16 bytes, so it
// matches that ceiling with one PMULL a cycle and passes it on cores that
// issue more. Hence: fold long inputs with PMULL, and let the CRC32
// instructions take short inputs, the last 1-15 bytes, and the reduction of
// the folded 128 bits, which is just those 16 bytes fed to a zero register.
// A CPU with the CRC32 instructions but no PMULL (Cortex-A53 and A72 parts
// built without the cryptographic extension) gets them alone.
//
// PMULL and PMULL2 multiply the low and the high 64-bit lanes, as
// PCLMULQDQ's 0x00 and 0x11 forms do, and a 16-byte load fills the lanes in
// the same order as on x86-64, so the folding multipliers are the same.
//
// Contract: needs the CRC32 instructions, and PMULL for the folding kernel;
// every load lies inside [data, data + length).
#include "checksum/crc32.h"

#if TALD_CRC32_ARM64

#include <arm_acle.h>
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "checksum/crc32_consts.h"
#include "checksum/crc32_four_blocks.h"

// Only these functions use the extensions, so the binary runs on any ARMv8-A.
#if defined(__clang__)
#define TALD_ARM_CRC_TARGET __attribute__((target("crc")))
#define TALD_ARM_PMULL_TARGET __attribute__((target("crc,aes")))
#else
#define TALD_ARM_CRC_TARGET __attribute__((target("+crc")))
#define TALD_ARM_PMULL_TARGET __attribute__((target("+crc+crypto")))
#endif

namespace tald {
namespace crc32_internal {
namespace {

// clang before 16 declares the ACLE names only where the whole file targets
// the extension; its builtins are the same instructions.
#if defined(__clang__)
TALD_ARM_CRC_TARGET inline std::uint32_t crc32b(std::uint32_t c, std::uint8_t v) {
  return __builtin_arm_crc32b(c, v);
}
TALD_ARM_CRC_TARGET inline std::uint32_t crc32h(std::uint32_t c, std::uint16_t v) {
  return __builtin_arm_crc32h(c, v);
}
TALD_ARM_CRC_TARGET inline std::uint32_t crc32w(std::uint32_t c, std::uint32_t v) {
  return __builtin_arm_crc32w(c, v);
}
TALD_ARM_CRC_TARGET inline std::uint32_t crc32d(std::uint32_t c, std::uint64_t v) {
  return __builtin_arm_crc32d(c, v);
}
#else
TALD_ARM_CRC_TARGET inline std::uint32_t crc32b(std::uint32_t c, std::uint8_t v) {
  return __crc32b(c, v);
}
TALD_ARM_CRC_TARGET inline std::uint32_t crc32h(std::uint32_t c, std::uint16_t v) {
  return __crc32h(c, v);
}
TALD_ARM_CRC_TARGET inline std::uint32_t crc32w(std::uint32_t c, std::uint32_t v) {
  return __crc32w(c, v);
}
TALD_ARM_CRC_TARGET inline std::uint32_t crc32d(std::uint32_t c, std::uint64_t v) {
  return __crc32d(c, v);
}
#endif

// The register c (not inverted) continued over p[0, n).
TALD_ARM_CRC_TARGET inline std::uint32_t crc32_instructions(std::uint32_t c, const std::uint8_t* p,
                                                            std::size_t n) {
  while (n >= 32) {
    std::uint64_t v[4];
    std::memcpy(v, p, sizeof v);
    c = crc32d(crc32d(crc32d(crc32d(c, v[0]), v[1]), v[2]), v[3]);
    p += 32;
    n -= 32;
  }
  while (n >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    c = crc32d(c, v);
    p += 8;
    n -= 8;
  }
  if (n & 4) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    c = crc32w(c, v);
    p += 4;
  }
  if (n & 2) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    c = crc32h(c, v);
    p += 2;
  }
  if (n & 1) c = crc32b(c, *p);
  return c;
}

template <unsigned kDistance>
TALD_ARM_PMULL_TARGET inline uint64x2_t fold_constant() {
  constexpr FoldMultipliers m = fold_multipliers(kDistance);
  return vcombine_u64(vcreate_u64(m.low_qword), vcreate_u64(m.high_qword));
}

// a * x^distance + b, congruent mod P, for the distance k was made for.
TALD_ARM_PMULL_TARGET inline uint64x2_t fold(uint64x2_t a, uint64x2_t b, uint64x2_t k) {
  const poly128_t low = vmull_p64(vgetq_lane_u64(a, 0), vgetq_lane_u64(k, 0));
  const poly128_t high = vmull_high_p64(vreinterpretq_p64_u64(a), vreinterpretq_p64_u64(k));
  return veorq_u64(veorq_u64(vreinterpretq_u64_p128(low), vreinterpretq_u64_p128(high)), b);
}

TALD_ARM_PMULL_TARGET inline uint64x2_t load(const std::uint8_t* p) {
  return vreinterpretq_u64_u8(vld1q_u8(p));
}

// Folding starts with eight accumulators of 16 bytes; anything shorter takes
// at most 15 CRC32X.
constexpr std::size_t kFoldMin = 128;

}  // namespace

TALD_ARM_CRC_TARGET
std::uint32_t crc32_arm64_crc(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  return ~crc32_instructions(~crc, p, n);
}

TALD_ARM_PMULL_TARGET
std::uint32_t crc32_arm64_pmull(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = ~crc;
  if (n >= kFoldMin) {
    // The register enters as the partner of the first 32 message bits.
    uint64x2_t x0 = veorq_u64(load(p), vcombine_u64(vcreate_u64(c), vcreate_u64(0)));
    uint64x2_t x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    uint64x2_t x4 = load(p + 64), x5 = load(p + 80), x6 = load(p + 96), x7 = load(p + 112);
    p += 128;
    n -= 128;
    const uint64x2_t k1024 = fold_constant<1024>();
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
    const uint64x2_t k512 = fold_constant<512>();
    x0 = fold(x0, x4, k512);
    x1 = fold(x1, x5, k512);
    x2 = fold(x2, x6, k512);
    x3 = fold(x3, x7, k512);
    const uint64x2_t k256 = fold_constant<256>();
    x0 = fold(x0, x2, k256);
    x1 = fold(x1, x3, k256);
    const uint64x2_t k128 = fold_constant<128>();
    x0 = fold(x0, x1, k128);
    while (n >= 16) {
      x0 = fold(x0, load(p), k128);
      p += 16;
      n -= 16;
    }
    // x0 now stands for the whole message so far, register included.
    c = crc32d(crc32d(0, vgetq_lane_u64(x0, 0)), vgetq_lane_u64(x0, 1));
  }
  return ~crc32_instructions(c, p, n);
}

namespace {

// Four blocks at once, two accumulators each: a small block's chain of
// dependent folds is latency-bound, and four blocks' chains interleave.
constexpr std::size_t kLanes = 4;  // as four_blocks_at_a_time() hands them out

// Outside this range the one-block kernel is as fast: below, it takes the
// CRC32 instructions alone; above, its eight accumulators keep PMULL busy.
constexpr std::size_t kMinInterleavedBlock = 32;
constexpr std::size_t kMaxInterleavedBlock = 4096;

TALD_ARM_PMULL_TARGET inline void crc32_interleaved(const std::uint8_t* const block[kLanes],
                                                    std::size_t n, std::uint32_t out[kLanes]) {
  // The register enters all ones as the partner of the first 32 bits.
  const uint64x2_t init = vcombine_u64(vcreate_u64(0xFFFFFFFFu), vcreate_u64(0));
  uint64x2_t x[kLanes];
  uint64x2_t y[kLanes];
#pragma GCC unroll 4
  for (std::size_t j = 0; j < kLanes; ++j) {
    x[j] = veorq_u64(load(block[j]), init);
    y[j] = load(block[j] + 16);
  }
  const uint64x2_t k256 = fold_constant<256>();
  std::size_t at = 32;
  for (; at + 32 <= n; at += 32) {
#pragma GCC unroll 4
    for (std::size_t j = 0; j < kLanes; ++j) {
      x[j] = fold(x[j], load(block[j] + at), k256);
      y[j] = fold(y[j], load(block[j] + at + 16), k256);
    }
  }
  const uint64x2_t k128 = fold_constant<128>();
#pragma GCC unroll 4
  for (std::size_t j = 0; j < kLanes; ++j) x[j] = fold(x[j], y[j], k128);
  if (at + 16 <= n) {
#pragma GCC unroll 4
    for (std::size_t j = 0; j < kLanes; ++j) x[j] = fold(x[j], load(block[j] + at), k128);
    at += 16;
  }
#pragma GCC unroll 4
  for (std::size_t j = 0; j < kLanes; ++j) {
    const std::uint32_t c = crc32d(crc32d(0, vgetq_lane_u64(x[j], 0)), vgetq_lane_u64(x[j], 1));
    out[j] = ~crc32_instructions(c, block[j] + at, n - at);
  }
}

}  // namespace

// Flattened, so that the four-block function inlines through the shared
// loop under this function's instruction set.
TALD_ARM_PMULL_TARGET
[[gnu::flatten]] void crc32_blocks_arm64_pmull(const std::uint8_t* data, std::size_t block_size,
                                               std::size_t count, std::uint32_t* out) {
  if (block_size < kMinInterleavedBlock || block_size > kMaxInterleavedBlock) {
    for (std::size_t i = 0; i < count; ++i) {
      out[i] = crc32_arm64_pmull(0, data + i * block_size, block_size);
    }
    return;
  }
  four_blocks_at_a_time<crc32_interleaved>(data, block_size, count, out);
}

}  // namespace crc32_internal
}  // namespace tald

#undef TALD_ARM_CRC_TARGET
#undef TALD_ARM_PMULL_TARGET

#endif  // TALD_CRC32_ARM64
