// Each OS reports the optional ARMv8-A instructions its own way: Linux and
// FreeBSD through the auxiliary vector (getauxval, elf_aux_info), Windows
// through IsProcessorFeaturePresent; every ARM64 CPU that macOS runs on has
// both. Elsewhere only what the compiler was told to assume counts.
#include "checksum/cpu_arm.h"

#if TALD_CRC32_ARM64

#if defined(__linux__) || defined(__FreeBSD__)
#include <sys/auxv.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace tald {
namespace cpu_arm {
namespace {

#if defined(__linux__) && defined(HWCAP_CRC32) && defined(HWCAP_PMULL)
static_assert(kHwcapCrc32 == HWCAP_CRC32 && kHwcapPmull == HWCAP_PMULL);
#endif

Features probe() {
#if defined(__linux__)
  return from_hwcap(getauxval(AT_HWCAP));
#elif defined(__FreeBSD__)
  unsigned long hwcap = 0;
  if (elf_aux_info(AT_HWCAP, &hwcap, sizeof hwcap) != 0) hwcap = 0;
  return from_hwcap(hwcap);
#elif defined(__APPLE__)
  return {.crc32 = true, .pmull = true};
#elif defined(_WIN32)
  return {.crc32 = IsProcessorFeaturePresent(PF_ARM_V8_CRC32_INSTRUCTIONS_AVAILABLE) != 0,
          .pmull = IsProcessorFeaturePresent(PF_ARM_V8_CRYPTO_INSTRUCTIONS_AVAILABLE) != 0};
#else
  Features f;
#if defined(__ARM_FEATURE_CRC32)
  f.crc32 = true;
#endif
#if defined(__ARM_FEATURE_CRYPTO) || defined(__ARM_FEATURE_AES)
  f.pmull = true;
#endif
  return f;
#endif
}

}  // namespace

Features from_hwcap(unsigned long hwcap) {
  return {.crc32 = (hwcap & kHwcapCrc32) != 0, .pmull = (hwcap & kHwcapPmull) != 0};
}

const Features& features() {
  static const Features cached = probe();
  return cached;
}

bool has_crc32() { return features().crc32; }

bool has_crc32_pmull() { return features().crc32 && features().pmull; }

}  // namespace cpu_arm
}  // namespace tald

#endif  // TALD_CRC32_ARM64
