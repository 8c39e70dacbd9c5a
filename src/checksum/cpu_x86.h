// What this x86-64 CPU, and the OS running on it, let the CRC kernels use.
#ifndef TALD_CHECKSUM_CPU_X86_H_
#define TALD_CHECKSUM_CPU_X86_H_

#if defined(__x86_64__) && defined(__GNUC__)

namespace tald {
namespace cpu_x86 {

struct Features {
  bool pclmulqdq = false;
  bool sse41 = false;
  bool avx2 = false;
  bool avx512f = false;
  bool avx512vl = false;
  bool avx512bw = false;
  bool vpclmulqdq = false;
  // XCR0 says the OS saves YMM state on a context switch.
  bool os_saves_ymm = false;
  // XCR0 says the OS saves YMM and ZMM state (and the mask registers) on a
  // context switch; without it AVX-512 instructions fault or lose state.
  bool os_saves_zmm = false;
};

// Probed once with CPUID and XGETBV, then cached.
const Features& features();

bool has_pclmulqdq_sse41();
// VPCLMULQDQ on 256 bits with AVX2, where AVX-512 may be missing.
bool has_vpclmulqdq_avx2();
bool has_vpclmulqdq_avx512();
// The above and AVX-512 BW (byte shuffles and blends on 512 bits).
bool has_vpclmulqdq_avx512bw();

}  // namespace cpu_x86
}  // namespace tald

#endif  // __x86_64__ && __GNUC__

#endif  // TALD_CHECKSUM_CPU_X86_H_
