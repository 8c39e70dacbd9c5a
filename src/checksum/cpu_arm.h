// What this 64-bit ARM CPU lets the CRC kernels use, asked of the OS: the
// instructions are optional in ARMv8-A and user code cannot read the ID
// registers portably.
#ifndef TALD_CHECKSUM_CPU_ARM_H_
#define TALD_CHECKSUM_CPU_ARM_H_

#include "checksum/crc32.h"

#if TALD_CRC32_ARM64

namespace tald {
namespace cpu_arm {

struct Features {
  bool crc32 = false;  // CRC32B/H/W/X
  bool pmull = false;  // PMULL and PMULL2 on 64-bit lanes
};

// AT_HWCAP bits, the same on Linux and FreeBSD.
inline constexpr unsigned long kHwcapPmull = 1ul << 4;
inline constexpr unsigned long kHwcapCrc32 = 1ul << 7;

Features from_hwcap(unsigned long hwcap);

// Probed once, then cached.
const Features& features();

bool has_crc32();
bool has_crc32_pmull();

}  // namespace cpu_arm
}  // namespace tald

#endif  // TALD_CRC32_ARM64

#endif  // TALD_CHECKSUM_CPU_ARM_H_
