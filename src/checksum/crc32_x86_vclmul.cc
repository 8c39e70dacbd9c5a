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

#undef TALD_VCLMUL_TARGET

}  // namespace crc32_internal
}  // namespace tald

#endif  // __x86_64__ && __GNUC__
