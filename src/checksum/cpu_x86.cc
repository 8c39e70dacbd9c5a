// CPUID bit positions from the Intel SDM, vol. 2A, "CPUID"; the XCR0 check
// from the SDM's "Detection of AVX-512 Foundation Instructions" (15.2).
#include "checksum/cpu_x86.h"

#if defined(__x86_64__) && defined(__GNUC__)

#include <cpuid.h>

#include <cstdint>

namespace tald {
namespace cpu_x86 {
namespace {

// XCR0 bits: SSE (1), AVX upper halves (2), opmask (5), ZMM0-15 upper
// halves (6), ZMM16-31 (7).
constexpr std::uint64_t kXcr0Ymm = (1u << 1) | (1u << 2);
constexpr std::uint64_t kXcr0Zmm = kXcr0Ymm | (1u << 5) | (1u << 6) | (1u << 7);

std::uint64_t read_xcr0() {
  std::uint32_t eax = 0;
  std::uint32_t edx = 0;
  // The xgetbv mnemonic, not the intrinsic, which needs the xsave target.
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (std::uint64_t{edx} << 32) | eax;
}

Features probe() {
  Features f;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
  f.pclmulqdq = ecx & (1u << 1);
  f.sse41 = ecx & (1u << 19);
  const bool osxsave = ecx & (1u << 27);
  if (osxsave) {
    const std::uint64_t xcr0 = read_xcr0();
    f.os_saves_ymm = (xcr0 & kXcr0Ymm) == kXcr0Ymm;
    f.os_saves_zmm = (xcr0 & kXcr0Zmm) == kXcr0Zmm;
  }

  if (__get_cpuid_max(0, nullptr) < 7) return f;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  f.avx2 = ebx & (1u << 5);
  f.avx512f = ebx & (1u << 16);
  f.avx512vl = ebx & (1u << 31);
  f.avx512bw = ebx & (1u << 30);
  f.vpclmulqdq = ecx & (1u << 10);
  return f;
}

}  // namespace

const Features& features() {
  static const Features cached = probe();
  return cached;
}

bool has_pclmulqdq_sse41() {
  // SSE state is part of the x86-64 ABI, so no XCR0 check here.
  return features().pclmulqdq && features().sse41;
}

bool has_vpclmulqdq_avx512() {
  const Features& f = features();
  return f.vpclmulqdq && f.pclmulqdq && f.avx512f && f.avx512vl && f.os_saves_zmm;
}

bool has_vpclmulqdq_avx2() {
  const Features& f = features();
  return f.vpclmulqdq && f.pclmulqdq && f.avx2 && f.os_saves_ymm;
}

bool has_vpclmulqdq_avx512bw() { return has_vpclmulqdq_avx512() && features().avx512bw; }

}  // namespace cpu_x86
}  // namespace tald

#endif  // __x86_64__ && __GNUC__
