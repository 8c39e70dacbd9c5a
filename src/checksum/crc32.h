// CRC-32 as in HDLC, IEEE 802.3, ZIP and gzip (CRC-32/ISO-HDLC): reflected,
// polynomial 0xEDB88320, register preset to all ones and inverted at the end.
#ifndef TALD_CHECKSUM_CRC32_H_
#define TALD_CHECKSUM_CRC32_H_

#include <cstddef>
#include <cstdint>
#include <span>

// The ARM kernels feed little-endian words straight to the CRC32
// instructions, so big-endian ARM takes the portable path.
#if defined(__aarch64__) && defined(__GNUC__) && !defined(__AARCH64EB__)
#define TALD_CRC32_ARM64 1
#else
#define TALD_CRC32_ARM64 0
#endif

namespace tald {

inline constexpr std::uint32_t CRC32_POLYNOMIAL = 0xEDB88320u;

// Entry i is the remainder of the byte value i; all zeros until
// crc32_init_table() has run.
extern std::uint32_t crc32_table[256];

// Fills crc32_table. Idempotent.
void crc32_init_table();

// CRC-32 of data[0, length) continued from crc: 0 starts a new CRC, the
// result of an earlier call continues it, and length 0 returns crc.
// REQUIRES: crc32_init_table() has run.
std::uint32_t crc32_block(std::uint32_t crc, const void* data, std::size_t length);

// The CRCs of `count` blocks of `block_size` bytes each that follow one
// another from data, each started from 0, into out[0, count): what
// crc32_block(0, ...) gives block by block. Several blocks are in flight at
// once, which hides the latency of each one's folds on small blocks.
// REQUIRES: crc32_init_table() has run.
void crc32_blocks(const void* data, std::size_t block_size, std::size_t count, std::uint32_t* out);

// crc32_block over `length` zero bytes, continued from crc, in time that
// grows with the digits of length only: what lies in a hole of a sparse
// file is never read.
std::uint32_t crc32_zeros(std::uint32_t crc, std::uint64_t length);

// crc32_zeros of the last length asked for: a file's blocks in a hole have
// one length, but for a short last block.
class ZeroBlockChecksum {
 public:
  std::uint32_t of(std::uint64_t length) {
    if (length != length_) {
      length_ = length;
      crc_ = crc32_zeros(0, length);
    }
    return crc_;
  }

 private:
  std::uint64_t length_ = 0;
  std::uint32_t crc_ = 0;  // of no bytes
};

namespace crc32_internal {

using Crc32Fn = std::uint32_t (*)(std::uint32_t crc, const std::uint8_t* data, std::size_t length);

struct Crc32Kernel {
  const char* name;
  Crc32Fn fn;
  bool (*supported)();
};

using Crc32BlocksFn = void (*)(const std::uint8_t* data, std::size_t block_size, std::size_t count,
                               std::uint32_t* out);

struct Crc32BlocksKernel {
  const char* name;
  Crc32BlocksFn fn;
  bool (*supported)();
};

// One byte per step through crc32_table: the reference every other kernel
// must match bit for bit.
std::uint32_t crc32_bytewise(std::uint32_t crc, const std::uint8_t* data, std::size_t length);

// Slicing-by-16 with tables of its own: the fast path on any CPU.
std::uint32_t crc32_slice16(std::uint32_t crc, const std::uint8_t* data, std::size_t length);

#if defined(__x86_64__) && defined(__GNUC__)
// Folding with carry-less multiplication; each needs the CPU features in its
// name, which all_kernels() checks before anything calls it.
std::uint32_t crc32_x86_vpclmulqdq_avx512(std::uint32_t crc, const std::uint8_t* data,
                                          std::size_t length);
std::uint32_t crc32_x86_pclmulqdq_sse41(std::uint32_t crc, const std::uint8_t* data,
                                        std::size_t length);
// crc32_blocks with four blocks side by side: in the four 128-bit lanes of
// one register (which needs AVX-512 BW as well), in the two lanes of two, or
// in four registers.
void crc32_blocks_x86_vpclmulqdq_avx512(const std::uint8_t* data, std::size_t block_size,
                                        std::size_t count, std::uint32_t* out);
void crc32_blocks_x86_vpclmulqdq_avx2(const std::uint8_t* data, std::size_t block_size,
                                      std::size_t count, std::uint32_t* out);
void crc32_blocks_x86_pclmulqdq_sse41(const std::uint8_t* data, std::size_t block_size,
                                      std::size_t count, std::uint32_t* out);
#endif

#if TALD_CRC32_ARM64
// PMULL folding with the CRC32 instructions, and those instructions alone;
// all_kernels() checks the CPU has what each needs.
std::uint32_t crc32_arm64_pmull(std::uint32_t crc, const std::uint8_t* data, std::size_t length);
std::uint32_t crc32_arm64_crc(std::uint32_t crc, const std::uint8_t* data, std::size_t length);
// crc32_blocks with four blocks folded side by side.
void crc32_blocks_arm64_pmull(const std::uint8_t* data, std::size_t block_size, std::size_t count,
                              std::uint32_t* out);
#endif

// Every kernel built into this binary, best first, whether or not this CPU
// runs it. For tests and benchmarks.
std::span<const Crc32Kernel> all_kernels();

// The kernel crc32_block() uses: the first supported one of all_kernels().
const Crc32Kernel& selected_kernel();

// crc32_blocks as a loop over crc32_block: the fallback.
void crc32_blocks_one_by_one(const std::uint8_t* data, std::size_t block_size, std::size_t count,
                             std::uint32_t* out);

// The same for crc32_blocks(): every kernel built in, best first, and the
// first supported one, which crc32_blocks() uses.
std::span<const Crc32BlocksKernel> all_blocks_kernels();
const Crc32BlocksKernel& selected_blocks_kernel();

}  // namespace crc32_internal

}  // namespace tald

#endif  // TALD_CHECKSUM_CRC32_H_
