// CRC-32 by folding with VPCLMULQDQ over 512-bit vectors: the method of
// crc32_x86_clmul.cc (Gopal et al., Intel, 2009) with four 128-bit lanes per
// register. Four registers fold 2048 bits at a time; then one register 512
// bits at a time; then 512 -> 256 -> 128 bits, and the 128-bit tail and
// reduction of the narrower kernel.
//
// Policy: 512-bit vectors whenever the CPU has them with VPCLMULQDQ. Every
// such CPU (Intel Ice Lake and later, AMD Zen 4 and later) pays little or no
// clock penalty for them, and tald checksums whole blocks, long enough for
// the doubled width to win. Should a CPU prove otherwise, a 256-bit variant
// ahead of this one in the kernel list is the place to start.
//
// Contract: needs VPCLMULQDQ, PCLMULQDQ, AVX-512 F and VL (ternary logic on
// 128 and 256 bits), and an OS that saves ZMM state. Inputs shorter than 16
// bytes go to slicing; every load lies inside [data, data + length).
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

#define TALD_VCLMUL_TARGET [[gnu::target("avx512f,avx512vl,vpclmulqdq,pclmul")]]

// The same multipliers in every 128-bit lane. Built with set and the maskz
// forms below because g++ 12's unmasked broadcast and extract trip
// -Wmaybe-uninitialized inside its own headers (GCC bug 105593).
template <unsigned kDistance>
TALD_VCLMUL_TARGET inline __m512i fold_constant_x4() {
  constexpr FoldMultipliers m = fold_multipliers(kDistance);
  const auto lo = static_cast<long long>(m.low_qword);
  const auto hi = static_cast<long long>(m.high_qword);
  return _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
}

// Per 128-bit lane: a * x^distance + b, congruent mod P; 0x96 is a ^ b ^ c.
TALD_VCLMUL_TARGET inline __m512i fold(__m512i a, __m512i b, __m512i k) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, k, 0x00),
                                   _mm512_clmulepi64_epi128(a, k, 0x11), b, 0x96);
}

TALD_VCLMUL_TARGET inline __m256i fold(__m256i a, __m256i b, __m256i k) {
  return _mm256_ternarylogic_epi64(_mm256_clmulepi64_epi128(a, k, 0x00),
                                   _mm256_clmulepi64_epi128(a, k, 0x11), b, 0x96);
}

TALD_VCLMUL_TARGET inline __m512i load512(const std::uint8_t* p) { return _mm512_loadu_si512(p); }

}  // namespace

TALD_VCLMUL_TARGET
std::uint32_t crc32_x86_vpclmulqdq_avx512(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  if (n < 16) return crc32_slice16(crc, p, n);
  const __m128i init = _mm_cvtsi32_si128(static_cast<int>(~crc));
  __m128i x;
  if (n >= 64) {
    __m512i v0 = _mm512_xor_si512(load512(p), _mm512_zextsi128_si512(init));
    const __m512i k512 = fold_constant_x4<512>();
    if (n >= 256) {
      __m512i v1 = load512(p + 64), v2 = load512(p + 128), v3 = load512(p + 192);
      p += 256;
      n -= 256;
      const __m512i k2048 = fold_constant_x4<2048>();
      while (n >= 256) {
        v0 = fold(v0, load512(p), k2048);
        v1 = fold(v1, load512(p + 64), k2048);
        v2 = fold(v2, load512(p + 128), k2048);
        v3 = fold(v3, load512(p + 192), k2048);
        p += 256;
        n -= 256;
      }
      const __m512i k1024 = fold_constant_x4<1024>();
      v0 = fold(v0, v2, k1024);
      v1 = fold(v1, v3, k1024);
      v0 = fold(v0, v1, k512);
    } else {
      p += 64;
      n -= 64;
    }
    while (n >= 64) {
      v0 = fold(v0, load512(p), k512);
      p += 64;
      n -= 64;
    }
    const __m256i y = fold(_mm512_maskz_extracti64x4_epi64(0xF, v0, 0),
                           _mm512_maskz_extracti64x4_epi64(0xF, v0, 1),
                           _mm256_broadcastsi128_si256(fold_constant<256>()));
    x = fold(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1), fold_constant<128>());
  } else {
    x = _mm_xor_si128(load(p), init);
    p += 16;
    n -= 16;
  }
  const __m128i k128 = fold_constant<128>();
  while (n >= 16) {
    x = fold(x, load(p), k128);
    p += 16;
    n -= 16;
  }
  if (n) x = fold_tail(x, p, n);
  return ~reduce(x);
}

// Four blocks side by side, and the final reduction done for all four at
// once, block j in 128-bit lane j. Blocks of whole 64-byte lines from 128
// bytes on are folded a register per block, as above, and summed into the
// lanes at the end; others are loaded into the lanes 16 bytes at a time and
// folded there. Each block's own chain of folds is as long as ever, but
// four chains now run together.

#define TALD_VCLMUL_BW_TARGET [[gnu::target("avx512f,avx512vl,avx512bw,vpclmulqdq,pclmul")]]

namespace {

// Blocks longer than this are left to the one-block kernel, which folds
// them as fast from whole 64-byte loads.
constexpr std::size_t kMaxLanedBlock = 4096;

// 16 bytes at offset `at` of each of the four blocks, block j in lane j.
TALD_VCLMUL_BW_TARGET inline __m512i gather(const std::uint8_t* const block[4], std::size_t at) {
  __m512i v = _mm512_zextsi128_si512(load(block[0] + at));
  v = _mm512_inserti32x4(v, load(block[1] + at), 1);
  v = _mm512_inserti32x4(v, load(block[2] + at), 2);
  return _mm512_inserti32x4(v, load(block[3] + at), 3);
}

// Per lane: a * x^distance, not yet reduced; 0x96 is a ^ b ^ c.
TALD_VCLMUL_BW_TARGET inline __m512i times(__m512i a, __m512i k) {
  return _mm512_xor_si512(_mm512_clmulepi64_epi128(a, k, 0x00),
                          _mm512_clmulepi64_epi128(a, k, 0x11));
}

TALD_VCLMUL_BW_TARGET inline __m512i same_in_each_lane(std::uint64_t high, std::uint64_t low) {
  const auto h = static_cast<long long>(high);
  const auto l = static_cast<long long>(low);
  return _mm512_set_epi64(h, l, h, l, h, l, h, l);
}

// Per lane: folds in the last n (1-15) bytes of each block, as fold_tail().
// last16 holds each block's last 16 bytes.
TALD_VCLMUL_BW_TARGET inline __m512i fold_tail_x4(__m512i v, __m512i last16, std::size_t n) {
  const __m512i down = _mm512_maskz_broadcast_i32x4(0xFFFF, load(kShiftTable.data() + 16 + n));
  const __m512i up = _mm512_maskz_broadcast_i32x4(0xFFFF, load(kShiftTable.data() + n));
  // The last n bytes of each lane come from the tail.
  const std::uint64_t lane = (0xFFFFu << (16 - n)) & 0xFFFFu;
  const __mmask64 tail = lane * 0x0001000100010001u;
  const __m512i window = _mm512_mask_blend_epi8(tail, _mm512_shuffle_epi8(v, down), last16);
  const __m512i spill = _mm512_shuffle_epi8(v, up);
  return fold(spill, window, fold_constant_x4<128>());
}

// Per lane, as reduce(): the CRC registers of four blocks, inverted.
TALD_VCLMUL_BW_TARGET inline __m128i reduce_x4(__m512i v) {
  const __m512i k = same_in_each_lane(kReduce96To64, kReduce128To96);
  const __m512i barrett = same_in_each_lane(kPolyReflected33, kBarrettMu);
  const __m512i low32 = same_in_each_lane(0, 0xFFFFFFFFu);
  v = _mm512_xor_si512(_mm512_bsrli_epi128(v, 8), _mm512_clmulepi64_epi128(v, k, 0x00));
  v = _mm512_xor_si512(_mm512_bsrli_epi128(v, 4),
                       _mm512_clmulepi64_epi128(_mm512_and_si512(v, low32), k, 0x10));
  __m512i q = _mm512_clmulepi64_epi128(_mm512_and_si512(v, low32), barrett, 0x00);
  q = _mm512_clmulepi64_epi128(_mm512_and_si512(q, low32), barrett, 0x10);
  // Bits 32-63 of each lane, the four gathered into one register.
  const __m512i crcs = _mm512_maskz_compress_epi32(0x2222, _mm512_xor_si512(v, q));
  return _mm_xor_si128(_mm512_maskz_extracti32x4_epi32(0xF, crcs, 0), _mm_set1_epi32(-1));
}

// The CRCs of four blocks of n >= 16 bytes each.
TALD_VCLMUL_BW_TARGET inline void crc32_x4(const std::uint8_t* const block[4], std::size_t n,
                                           std::uint32_t out[4]) {
  // Each register starts all ones, entering as the first 32 bits' partner.
  const __m512i init = same_in_each_lane(0, 0xFFFFFFFFu);
  const __m512i k128 = fold_constant_x4<128>();
  __m512i x;
  std::size_t at;
  if (n >= 64) {
    // Four accumulators per block, 64 bytes apart, then into one.
    __m512i a0 = _mm512_xor_si512(gather(block, 0), init);
    __m512i a1 = gather(block, 16), a2 = gather(block, 32), a3 = gather(block, 48);
    const __m512i k512 = fold_constant_x4<512>();
    for (at = 64; at + 64 <= n; at += 64) {
      a0 = fold(a0, gather(block, at), k512);
      a1 = fold(a1, gather(block, at + 16), k512);
      a2 = fold(a2, gather(block, at + 32), k512);
      a3 = fold(a3, gather(block, at + 48), k512);
    }
    x = _mm512_ternarylogic_epi64(times(a0, fold_constant_x4<384>()),
                                  times(a1, fold_constant_x4<256>()), fold(a2, a3, k128), 0x96);
  } else {
    x = _mm512_xor_si512(gather(block, 0), init);
    at = 16;
  }
  for (; at + 16 <= n; at += 16) x = fold(x, gather(block, at), k128);
  if (at < n) x = fold_tail_x4(x, gather(block, n - 16), n - at);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), reduce_x4(x));
}

// Each lane of v, 64 consecutive message bytes, moved to v's end: lane i
// lies 384 - 128 i bits before it; lane 3 is there already.
TALD_VCLMUL_BW_TARGET inline __m512i to_end(__m512i v) {
  constexpr FoldMultipliers m384 = fold_multipliers(384);
  constexpr FoldMultipliers m256 = fold_multipliers(256);
  constexpr FoldMultipliers m128 = fold_multipliers(128);
  const __m512i k = _mm512_set_epi64(
      0, 0, static_cast<long long>(m128.high_qword), static_cast<long long>(m128.low_qword),
      static_cast<long long>(m256.high_qword), static_cast<long long>(m256.low_qword),
      static_cast<long long>(m384.high_qword), static_cast<long long>(m384.low_qword));
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(v, k, 0x00),
                                   _mm512_clmulepi64_epi128(v, k, 0x11),
                                   _mm512_maskz_mov_epi64(0xC0, v), 0x96);
}

// For four registers v0-v3 of 64 consecutive message bytes each: register
// j's four lanes, moved to its end and summed, in lane j.
TALD_VCLMUL_BW_TARGET inline __m512i sum_lanes_x4(__m512i v0, __m512i v1, __m512i v2, __m512i v3) {
  const __m512i t0 = to_end(v0), t1 = to_end(v1), t2 = to_end(v2), t3 = to_end(v3);
  // Lanes 0 and 2 beside 1 and 3: two sums of two per register, then of
  // four. (The maskz forms for GCC bug 105593, as above.)
  const __m512i u01 = _mm512_xor_si512(_mm512_maskz_shuffle_i64x2(0xFF, t0, t1, 0x44),
                                       _mm512_maskz_shuffle_i64x2(0xFF, t0, t1, 0xEE));
  const __m512i u23 = _mm512_xor_si512(_mm512_maskz_shuffle_i64x2(0xFF, t2, t3, 0x44),
                                       _mm512_maskz_shuffle_i64x2(0xFF, t2, t3, 0xEE));
  return _mm512_xor_si512(_mm512_maskz_shuffle_i64x2(0xFF, u01, u23, 0x88),
                          _mm512_maskz_shuffle_i64x2(0xFF, u01, u23, 0xDD));
}

// The CRCs of four blocks of n bytes each, n a multiple of 64: each block
// folded in a register of its own, whole 64-byte loads, and the four moved
// into the lanes of one register only for the reduction.
TALD_VCLMUL_BW_TARGET inline void crc32_x4_whole(const std::uint8_t* const block[4], std::size_t n,
                                                 std::uint32_t out[4]) {
  const __m512i init = _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF);
  __m512i v0 = _mm512_xor_si512(load512(block[0]), init);
  __m512i v1 = _mm512_xor_si512(load512(block[1]), init);
  __m512i v2 = _mm512_xor_si512(load512(block[2]), init);
  __m512i v3 = _mm512_xor_si512(load512(block[3]), init);
  const __m512i k512 = fold_constant_x4<512>();
  for (std::size_t at = 64; at < n; at += 64) {
    v0 = fold(v0, load512(block[0] + at), k512);
    v1 = fold(v1, load512(block[1] + at), k512);
    v2 = fold(v2, load512(block[2] + at), k512);
    v3 = fold(v3, load512(block[3] + at), k512);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), reduce_x4(sum_lanes_x4(v0, v1, v2, v3)));
}

}  // namespace

// Flattened, so that the four-block function inlines through the shared
// loop under this function's instruction set.
TALD_VCLMUL_BW_TARGET
[[gnu::flatten]] void crc32_blocks_x86_vpclmulqdq_avx512(const std::uint8_t* data,
                                                         std::size_t block_size, std::size_t count,
                                                         std::uint32_t* out) {
  if (block_size < 16 || block_size > kMaxLanedBlock) {
    for (std::size_t i = 0; i < count; ++i) {
      out[i] = crc32_x86_vpclmulqdq_avx512(0, data + i * block_size, block_size);
    }
    return;
  }
  // At 64 bytes the lanes filled 16 bytes at a time come out ahead.
  if (block_size % 64 == 0 && block_size >= 128) {
    four_blocks_at_a_time<crc32_x4_whole>(data, block_size, count, out);
  } else {
    four_blocks_at_a_time<crc32_x4>(data, block_size, count, out);
  }
}

#undef TALD_VCLMUL_BW_TARGET
#undef TALD_VCLMUL_TARGET

}  // namespace crc32_internal
}  // namespace tald

#endif  // __x86_64__ && __GNUC__
