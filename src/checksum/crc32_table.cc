// The table-driven CRC-32: one lookup, one shift and two exclusive-ors per
// byte (Sarwate, "Computation of cyclic redundancy checks via table look-up",
// CACM 31(8), 1988). It is the reference for the faster kernels and handles
// the short inputs they leave over.
#include <array>

#include "checksum/cpu_arm.h"
#include "checksum/cpu_x86.h"
#include "checksum/crc32.h"

namespace tald {

std::uint32_t crc32_table[256];

void crc32_init_table() {
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t a = i;
    for (int bit = 0; bit < 8; ++bit) a = (a & 1) ? (a >> 1) ^ CRC32_POLYNOMIAL : a >> 1;
    crc32_table[i] = a;
  }
}

std::uint32_t crc32_block(std::uint32_t crc, const void* data, std::size_t length) {
  // Resolved once; a function-local static is initialised thread-safely.
  static const crc32_internal::Crc32Fn kernel = crc32_internal::selected_kernel().fn;
  return kernel(crc, static_cast<const std::uint8_t*>(data), length);
}

void crc32_blocks(const void* data, std::size_t block_size, std::size_t count, std::uint32_t* out) {
  static const crc32_internal::Crc32BlocksFn kernel = crc32_internal::selected_blocks_kernel().fn;
  kernel(static_cast<const std::uint8_t*>(data), block_size, count, out);
}

namespace {

// a * b mod P, both bit-reflected (bit 31 holds x^0).
std::uint32_t multiply_mod_p(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t m = 0x80000000u; m != 0; m >>= 1) {
    if (a & m) product ^= b;
    b = (b & 1) ? (b >> 1) ^ CRC32_POLYNOMIAL : b >> 1;
  }
  return product;
}

}  // namespace

std::uint32_t crc32_zeros(std::uint32_t crc, std::uint64_t length) {
  // A zero bit multiplies the register by x: n zero bytes, by x^(8n). The
  // powers x^(2^k) come from squaring, one per bit of 8n.
  std::uint32_t shift = 0x80000000u;  // x^0
  std::uint32_t square = 0x40000000u;  // x^1, then x^2, x^4, ...
  for (unsigned k = 0; k < 3; ++k) square = multiply_mod_p(square, square);
  for (std::uint64_t n = length; n != 0; n >>= 1) {
    if (n & 1) shift = multiply_mod_p(shift, square);
    square = multiply_mod_p(square, square);
  }
  return ~multiply_mod_p(shift, ~crc);
}

namespace crc32_internal {

std::uint32_t crc32_bytewise(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
  std::uint32_t c = ~crc;
  for (std::size_t i = 0; i < length; ++i) c = (c >> 8) ^ crc32_table[(c ^ data[i]) & 0xFF];
  return ~c;
}

namespace {

bool always() { return true; }

constexpr std::array kKernels = {
#if defined(__x86_64__) && defined(__GNUC__)
    Crc32Kernel{"x86_vpclmulqdq_avx512", crc32_x86_vpclmulqdq_avx512,
                cpu_x86::has_vpclmulqdq_avx512},
    Crc32Kernel{"x86_pclmulqdq_sse41", crc32_x86_pclmulqdq_sse41, cpu_x86::has_pclmulqdq_sse41},
#endif
#if TALD_CRC32_ARM64
    Crc32Kernel{"arm64_pmull_crc32", crc32_arm64_pmull, cpu_arm::has_crc32_pmull},
    Crc32Kernel{"arm64_crc32", crc32_arm64_crc, cpu_arm::has_crc32},
#endif
    Crc32Kernel{"slice16", crc32_slice16, always},
    Crc32Kernel{"bytewise", crc32_bytewise, always},
};

constexpr std::array kBlocksKernels = {
#if defined(__x86_64__) && defined(__GNUC__)
    Crc32BlocksKernel{"x86_vpclmulqdq_avx512", crc32_blocks_x86_vpclmulqdq_avx512,
                      cpu_x86::has_vpclmulqdq_avx512bw},
    Crc32BlocksKernel{"x86_vpclmulqdq_avx2", crc32_blocks_x86_vpclmulqdq_avx2,
                      cpu_x86::has_vpclmulqdq_avx2},
    Crc32BlocksKernel{"x86_pclmulqdq_sse41", crc32_blocks_x86_pclmulqdq_sse41,
                      cpu_x86::has_pclmulqdq_sse41},
#endif
#if TALD_CRC32_ARM64
    Crc32BlocksKernel{"arm64_pmull_crc32", crc32_blocks_arm64_pmull, cpu_arm::has_crc32_pmull},
#endif
    Crc32BlocksKernel{"one_by_one", crc32_blocks_one_by_one, always},
};

template <typename Kernel, std::size_t N>
const Kernel& first_supported(const std::array<Kernel, N>& kernels) {
  for (const Kernel& k : kernels) {
    if (k.supported()) return k;
  }
  return kernels.back();
}

}  // namespace

std::span<const Crc32Kernel> all_kernels() { return kKernels; }

const Crc32Kernel& selected_kernel() {
  static const Crc32Kernel& chosen = first_supported(kKernels);
  return chosen;
}

void crc32_blocks_one_by_one(const std::uint8_t* data, std::size_t block_size, std::size_t count,
                             std::uint32_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = crc32_block(0, data + i * block_size, block_size);
  }
}

std::span<const Crc32BlocksKernel> all_blocks_kernels() { return kBlocksKernels; }

const Crc32BlocksKernel& selected_blocks_kernel() {
  static const Crc32BlocksKernel& chosen = first_supported(kBlocksKernels);
  return chosen;
}

}  // namespace crc32_internal

}  // namespace tald
