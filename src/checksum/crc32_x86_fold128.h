// 128-bit folding helpers shared by the x86 CRC-32 kernels: multipliers,
// one fold step, the 1-15 byte tail and the final Barrett reduction (see
// crc32_x86_clmul.cc for the method).
//
// Include only from a kernel file. Everything here has internal linkage, so
// each kernel file, compiled for its own instruction set, keeps its own copy:
// none can stand in for another's at link time. The helpers need only
// PCLMULQDQ and SSE4.1, a subset of every kernel's target, so they inline
// into any of them.
#ifndef TALD_CHECKSUM_CRC32_X86_FOLD128_H_
#define TALD_CHECKSUM_CRC32_X86_FOLD128_H_

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "checksum/crc32_consts.h"

namespace tald {
namespace crc32_internal {
namespace {

#define TALD_FOLD128_TARGET [[gnu::target("pclmul,sse4.1")]]

template <unsigned kDistance>
TALD_FOLD128_TARGET inline __m128i fold_constant() {
  constexpr FoldMultipliers m = fold_multipliers(kDistance);
  return _mm_set_epi64x(static_cast<long long>(m.high_qword), static_cast<long long>(m.low_qword));
}

// a * x^distance + b, congruent mod P, for the distance k was made for.
TALD_FOLD128_TARGET inline __m128i fold(__m128i a, __m128i b, __m128i k) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), b);
}

TALD_FOLD128_TARGET inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// pshufb controls: 16 bytes from offset 16 + n shift a register down by n
// bytes; from offset n, up by 16 - n. Bytes with the top bit set read as
// zero, and the same bit drives pblendvb.
constexpr std::array<std::uint8_t, 48> kShiftTable = [] {
  std::array<std::uint8_t, 48> t{};
  for (int i = 0; i < 48; ++i) {
    t[i] = (i >= 16 && i < 32) ? static_cast<std::uint8_t>(i - 16) : 0x80;
  }
  return t;
}();

// Folds in the last 1-15 bytes. `v` holds everything before them; p points
// at the tail, with at least 16 bytes of input ending at p + n.
TALD_FOLD128_TARGET inline __m128i fold_tail(__m128i v, const std::uint8_t* p, std::size_t n) {
  const __m128i last16 = load(p + n - 16);
  const __m128i down = load(kShiftTable.data() + 16 + n);
  const __m128i up = load(kShiftTable.data() + n);
  // The message's last 16 bytes: v without its first n bytes, then the tail.
  const __m128i window = _mm_blendv_epi8(_mm_shuffle_epi8(v, down), last16, down);
  // The first n bytes of v, as the 16 bytes preceding that window.
  const __m128i spill = _mm_shuffle_epi8(v, up);
  return fold(spill, window, fold_constant<128>());
}

// The CRC register for v * x^32 mod P.
TALD_FOLD128_TARGET inline std::uint32_t reduce(__m128i v) {
  const __m128i k =
      _mm_set_epi64x(static_cast<long long>(kReduce96To64), static_cast<long long>(kReduce128To96));
  const __m128i barrett =
      _mm_set_epi64x(static_cast<long long>(kPolyReflected33), static_cast<long long>(kBarrettMu));
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  // 128 -> 96 bits: the high-degree qword times x^95.
  v = _mm_xor_si128(_mm_srli_si128(v, 8), _mm_clmulepi64_si128(v, k, 0x00));
  // 96 -> 64 bits: the top 32 bits times x^63.
  v = _mm_xor_si128(_mm_srli_si128(v, 4), _mm_clmulepi64_si128(_mm_and_si128(v, low32), k, 0x10));
  // Barrett: quotient from the top 32 bits times floor(x^64 / P), then
  // subtract quotient * P; the remainder is left in bits 32-63.
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(v, low32), barrett, 0x00);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x10);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(v, q), 1));
}

#undef TALD_FOLD128_TARGET

}  // namespace
}  // namespace crc32_internal
}  // namespace tald

#endif  // TALD_CHECKSUM_CRC32_X86_FOLD128_H_
