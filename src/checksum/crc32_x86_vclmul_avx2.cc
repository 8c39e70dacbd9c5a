// crc32_blocks with VPCLMULQDQ on 256-bit vectors, for CPUs that have it
// with AVX2 but without AVX-512 (Intel Alder Lake, AMD Zen 3): the folds of
// crc32_x86_clmul.cc with two blocks side by side in the two 128-bit lanes
// of each register, two such registers for four blocks, and the final
// reduction done for both lanes at once.
//
// Contract: needs VPCLMULQDQ, PCLMULQDQ, AVX2 and an OS that saves YMM
// state. Every load lies inside the blocks.
#include "checksum/crc32.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "checksum/crc32_four_blocks.h"
#include "checksum/crc32_x86_fold128.h"

namespace tald {
namespace crc32_internal {
namespace {

#define TALD_VCLMUL_AVX2_TARGET [[gnu::target("avx2,vpclmulqdq,pclmul")]]

// Blocks outside this range are left to the one-block kernel: below it they
// are no fold long, above it its eight accumulators keep the multiplier
// as busy.
constexpr std::size_t kMinLanedBlock = 16;
constexpr std::size_t kMaxLanedBlock = 4096;

TALD_VCLMUL_AVX2_TARGET inline __m256i same_in_each_lane(std::uint64_t high, std::uint64_t low) {
  const auto h = static_cast<long long>(high);
  const auto l = static_cast<long long>(low);
  return _mm256_set_epi64x(h, l, h, l);
}

template <unsigned kDistance>
TALD_VCLMUL_AVX2_TARGET inline __m256i fold_constant_x2() {
  constexpr FoldMultipliers m = fold_multipliers(kDistance);
  return same_in_each_lane(m.high_qword, m.low_qword);
}

// Per 128-bit lane: a * x^distance + b, congruent mod P.
TALD_VCLMUL_AVX2_TARGET inline __m256i fold(__m256i a, __m256i b, __m256i k) {
  return _mm256_xor_si256(
      _mm256_xor_si256(_mm256_clmulepi64_epi128(a, k, 0x00), _mm256_clmulepi64_epi128(a, k, 0x11)),
      b);
}

// 16 bytes at offset `at` of two blocks, the first in the low lane.
TALD_VCLMUL_AVX2_TARGET inline __m256i gather(const std::uint8_t* low, const std::uint8_t* high,
                                              std::size_t at) {
  return _mm256_set_m128i(load(high + at), load(low + at));
}

TALD_VCLMUL_AVX2_TARGET inline __m256i broadcast(const std::uint8_t* p) {
  return _mm256_broadcastsi128_si256(load(p));
}

// Per lane: folds in the last n (1-15) bytes of each block, as fold_tail().
// last16 holds each block's last 16 bytes.
TALD_VCLMUL_AVX2_TARGET inline __m256i fold_tail_x2(__m256i v, __m256i last16, std::size_t n) {
  const __m256i down = broadcast(kShiftTable.data() + 16 + n);
  const __m256i up = broadcast(kShiftTable.data() + n);
  const __m256i window = _mm256_blendv_epi8(_mm256_shuffle_epi8(v, down), last16, down);
  const __m256i spill = _mm256_shuffle_epi8(v, up);
  return fold(spill, window, fold_constant_x2<128>());
}

// Per lane, as reduce(), the CRC register left in bits 32-63 of the lane.
TALD_VCLMUL_AVX2_TARGET inline __m256i reduce_x2(__m256i v) {
  const __m256i k = same_in_each_lane(kReduce96To64, kReduce128To96);
  const __m256i barrett = same_in_each_lane(kPolyReflected33, kBarrettMu);
  const __m256i low32 = same_in_each_lane(0, 0xFFFFFFFFu);
  v = _mm256_xor_si256(_mm256_bsrli_epi128(v, 8), _mm256_clmulepi64_epi128(v, k, 0x00));
  v = _mm256_xor_si256(_mm256_bsrli_epi128(v, 4),
                       _mm256_clmulepi64_epi128(_mm256_and_si256(v, low32), k, 0x10));
  __m256i q = _mm256_clmulepi64_epi128(_mm256_and_si256(v, low32), barrett, 0x00);
  q = _mm256_clmulepi64_epi128(_mm256_and_si256(q, low32), barrett, 0x10);
  return _mm256_xor_si256(v, q);
}

// The CRCs of four blocks of n >= 16 bytes each: blocks 0 and 1 in the
// lanes of one set of registers, 2 and 3 in another.
TALD_VCLMUL_AVX2_TARGET inline void crc32_x4(const std::uint8_t* const block[4], std::size_t n,
                                             std::uint32_t out[4]) {
  // Each register starts all ones, entering as the first 32 bits' partner.
  const __m256i init = same_in_each_lane(0, 0xFFFFFFFFu);
  const __m256i k128 = fold_constant_x2<128>();
  __m256i x0;
  __m256i x1;
  std::size_t at;
  if (n >= 32) {
    // Two accumulators per block, 16 bytes apart.
    x0 = _mm256_xor_si256(gather(block[0], block[1], 0), init);
    x1 = _mm256_xor_si256(gather(block[2], block[3], 0), init);
    __m256i y0 = gather(block[0], block[1], 16);
    __m256i y1 = gather(block[2], block[3], 16);
    const __m256i k256 = fold_constant_x2<256>();
    for (at = 32; at + 32 <= n; at += 32) {
      x0 = fold(x0, gather(block[0], block[1], at), k256);
      x1 = fold(x1, gather(block[2], block[3], at), k256);
      y0 = fold(y0, gather(block[0], block[1], at + 16), k256);
      y1 = fold(y1, gather(block[2], block[3], at + 16), k256);
    }
    x0 = fold(x0, y0, k128);
    x1 = fold(x1, y1, k128);
  } else {
    x0 = _mm256_xor_si256(gather(block[0], block[1], 0), init);
    x1 = _mm256_xor_si256(gather(block[2], block[3], 0), init);
    at = 16;
  }
  if (at + 16 <= n) {
    x0 = fold(x0, gather(block[0], block[1], at), k128);
    x1 = fold(x1, gather(block[2], block[3], at), k128);
    at += 16;
  }
  if (at < n) {
    x0 = fold_tail_x2(x0, gather(block[0], block[1], n - 16), n - at);
    x1 = fold_tail_x2(x1, gather(block[2], block[3], n - 16), n - at);
  }
  x0 = reduce_x2(x0);
  x1 = reduce_x2(x1);
  out[0] = ~static_cast<std::uint32_t>(_mm256_extract_epi32(x0, 1));
  out[1] = ~static_cast<std::uint32_t>(_mm256_extract_epi32(x0, 5));
  out[2] = ~static_cast<std::uint32_t>(_mm256_extract_epi32(x1, 1));
  out[3] = ~static_cast<std::uint32_t>(_mm256_extract_epi32(x1, 5));
}

}  // namespace

// Flattened, so that the four-block function inlines through the shared
// loop under this function's instruction set.
TALD_VCLMUL_AVX2_TARGET
[[gnu::flatten]] void crc32_blocks_x86_vpclmulqdq_avx2(const std::uint8_t* data,
                                                       std::size_t block_size, std::size_t count,
                                                       std::uint32_t* out) {
  if (block_size < kMinLanedBlock || block_size > kMaxLanedBlock) {
    for (std::size_t i = 0; i < count; ++i) {
      out[i] = crc32_x86_pclmulqdq_sse41(0, data + i * block_size, block_size);
    }
    return;
  }
  four_blocks_at_a_time<crc32_x4>(data, block_size, count, out);
}

#undef TALD_VCLMUL_AVX2_TARGET

}  // namespace crc32_internal
}  // namespace tald

#endif  // __x86_64__ && __GNUC__
