// Every CRC-32 kernel built into the binary, held against the byte-wise
// reference. Kernels this CPU cannot run are skipped, not faked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "checksum/cpu_arm.h"
#include "checksum/crc32.h"
#include "checksum/crc32_consts.h"

#if __has_include(<sys/mman.h>) && __has_include(<unistd.h>)
#include <sys/mman.h>
#include <unistd.h>
// Defined only when both POSIX headers exist; the guard-page tests below compile only under it, so
// on a platform without mmap they are left out rather than failing.
#define TALD_TEST_HAVE_MMAP 1
#endif

#if TALD_CRC32_ARM64 && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace tald {
namespace crc32_internal {

// Names the kernel in failure messages instead of dumping its bytes.
void PrintTo(const Crc32Kernel& kernel, std::ostream* os) { *os << kernel.name; }
// gtest finds these overloads through argument-dependent lookup, which is why they sit in
// crc32_internal beside the kernel types and not in the anonymous namespace below.
void PrintTo(const Crc32BlocksKernel& kernel, std::ostream* os) { *os << kernel.name; }

namespace {

// Keeps the top 8 bits of each 64-bit draw. With a fixed seed the same calls give the same bytes
// on every run, so a failure reproduces. Each call advances the generator by n draws, so every
// later draw in a test depends on the order of calls.
std::vector<std::uint8_t> random_bytes(std::size_t n, std::mt19937_64& rng) {
  std::vector<std::uint8_t> v(n);
  for (std::uint8_t& b : v) b = static_cast<std::uint8_t>(rng() >> 56);
  return v;
}

// One instance per entry of all_kernels(); each test calls the kernel through run() and compares
// it with crc32_bytewise, the byte-at-a-time reference.
class Crc32KernelTest : public ::testing::TestWithParam<Crc32Kernel> {
 protected:
  void SetUp() override {
    // crc32_bytewise reads the shared table, so the table must be built before any expected value
    // is computed. Calling this again in every SetUp is harmless: crc32_test checks that a second
    // init leaves the table unchanged.
    crc32_init_table();  // for the reference
    if (!GetParam().supported()) GTEST_SKIP() << GetParam().name << " needs what this CPU lacks";
  }

  std::uint32_t run(std::uint32_t crc, const std::uint8_t* data, std::size_t length) const {
    return GetParam().fn(crc, data, length);
  }
};

TEST_P(Crc32KernelTest, KnownAnswers) {
  struct Case {
    std::string data;
    std::uint32_t start;
    std::uint32_t crc;
  };
  // The first two cases show that a length of zero returns the start value unchanged, even a
  // nonzero one. The last one passes 0xCBF43926 (the CRC of "123456789") as the start value, so
  // the result must equal the CRC of the 18-byte string: the start value is the running CRC.
  const Case cases[] = {
      {"", 0, 0},
      {"", 0xCBF43926u, 0xCBF43926u},
      {"123456789", 0, 0xCBF43926u},
      {"a", 0, 0xE8B7BE43u},
      {"The quick brown fox jumps over the lazy dog", 0, 0x414FA339u},
      {std::string(32, '\xFF'), 0, 0xFF6CAB0Bu},
      // Continues "123456789" with itself: the second half of the chain.
      {"123456789", 0xCBF43926u,
       crc32_bytewise(0, reinterpret_cast<const std::uint8_t*>("123456789123456789"), 18)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.start, reinterpret_cast<const std::uint8_t*>(c.data.data()), c.data.size()),
              c.crc)
        << "input \"" << c.data << "\" from " << std::hex << c.start;
  }
}

// Every length up to 4096 at every offset up to 63: covers each kernel's
// cut-over between widths and every tail length at every alignment.
TEST_P(Crc32KernelTest, EveryLengthAtEveryOffset) {
  // crc32_bytewise is itself one of the listed kernels, and checking it against itself would prove
  // nothing. KnownAnswers still runs it.
  if (GetParam().fn == crc32_bytewise) GTEST_SKIP() << "the reference; crc32_test checks it";
  constexpr std::size_t kMaxLength = 4096;
  constexpr std::size_t kMaxOffset = 63;
  // The seed is printed in every trace, so a failing run can be repeated exactly.
  constexpr std::uint64_t kSeed = 0x7A1D0001;
  std::mt19937_64 rng(kSeed);
  const std::vector<std::uint8_t> data = random_bytes(kMaxLength, rng);
  // Room for the whole 4096-byte input at any offset up to 63.
  std::vector<std::uint8_t> buffer(kMaxOffset + kMaxLength);
  std::vector<std::uint32_t> expected(kMaxLength + 1);
  for (std::size_t offset = 0; offset <= kMaxOffset; ++offset) {
    // A fresh random start value for each offset, so each alignment is also tried with a different
    // register value.
    const auto start = static_cast<std::uint32_t>(rng());
    SCOPED_TRACE(::testing::Message() << std::hex << "seed 0x" << kSeed << ", start 0x" << start
                                      << std::dec << ", offset " << offset);
    // Reference for every prefix at once, one byte at a time.
    expected[0] = start;
    // expected[n] extends expected[n-1] by one byte. All 4097 reference values therefore cost one
    // pass instead of one pass per length. This relies on the reference chaining exactly.
    for (std::size_t n = 1; n <= kMaxLength; ++n) {
      expected[n] = crc32_bytewise(expected[n - 1], &data[n - 1], 1);
    }
    // Only the address moves between offsets; the bytes stay the same. A mismatch that appears at
    // one offset and not at the others points at alignment handling.
    std::copy(data.begin(), data.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    for (std::size_t n = 0; n <= kMaxLength; ++n) {
      // ASSERT stops at the first wrong length, instead of printing up to 4097 failures for one
      // offset.
      ASSERT_EQ(run(start, buffer.data() + offset, n), expected[n]) << "length " << n;
    }
  }
}

TEST_P(Crc32KernelTest, ChainedCallsEqualOnePass) {
  constexpr std::uint64_t kSeed = 0x7A1D0002;
  constexpr int kTrials = 300;
  std::mt19937_64 rng(kSeed);
  for (int trial = 0; trial < kTrials; ++trial) {
    const std::size_t length = rng() % 20000;
    const std::size_t offset = rng() % 64;
    const auto start = static_cast<std::uint32_t>(rng());
    std::vector<std::uint8_t> buffer = random_bytes(offset + length, rng);
    const std::uint8_t* data = buffer.data() + offset;
    // One to four random cut points, plus 0 and length, sorted. Equal cuts give zero-length
    // pieces, which must leave the CRC unchanged. Example: length 10 with cuts {7, 3} becomes {0,
    // 3, 7, 10}, giving pieces of 3, 4 and 3 bytes.
    std::vector<std::size_t> cuts(1 + rng() % 4);
    for (std::size_t& cut : cuts) cut = length ? rng() % (length + 1) : 0;
    cuts.push_back(0);
    cuts.push_back(length);
    std::sort(cuts.begin(), cuts.end());
    ::testing::Message where;
    where << std::hex << "seed 0x" << kSeed << ", start 0x" << start << std::dec << ", trial "
          << trial << ", length " << length << ", offset " << offset << ", cuts";
    for (std::size_t cut : cuts) where << ' ' << cut;
    SCOPED_TRACE(where);

    // Each piece starts from the previous piece's result, and the final value must match one
    // reference pass over all the bytes.
    std::uint32_t chained = start;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      chained = run(chained, data + cuts[i], cuts[i + 1] - cuts[i]);
    }
    ASSERT_EQ(chained, crc32_bytewise(start, data, length));
  }
}

TEST_P(Crc32KernelTest, LongBuffers) {
  constexpr std::uint64_t kSeed = 0x7A1D0003;
  std::mt19937_64 rng(kSeed);
  // 1 MiB, 2 MiB + 1 and 5 MiB + 77 bytes: far past the 4096 bytes tested at every offset, with
  // odd tails after the long runs.
  for (std::size_t length :
       {std::size_t{1} << 20, (std::size_t{2} << 20) + 1, (std::size_t{5} << 20) + 77}) {
    const std::vector<std::uint8_t> data = random_bytes(length, rng);
    const auto start = static_cast<std::uint32_t>(rng());
    EXPECT_EQ(run(start, data.data(), length), crc32_bytewise(start, data.data(), length))
        << std::hex << "seed 0x" << kSeed << std::dec << ", length " << length;
  }
}

#if defined(TALD_TEST_HAVE_MMAP)

// Three pages, the outer two unmapped for access: a read one byte before or
// after the middle page faults.
class GuardedPage {
 public:
  GuardedPage() : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    void* p = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // On failure base_ stays null and ok() reports it, so the tests assert on ok() instead of
    // touching an unmapped address.
    if (p == MAP_FAILED) return;
    base_ = static_cast<std::uint8_t*>(p);
    // Only the outer pages lose access. If either mprotect fails, the whole mapping is released,
    // so a half-guarded page is never handed out.
    if (mprotect(base_, page_, PROT_NONE) != 0 ||
        mprotect(base_ + 2 * page_, page_, PROT_NONE) != 0) {
      munmap(base_, 3 * page_);
      base_ = nullptr;
    }
  }
  ~GuardedPage() {
    if (base_) munmap(base_, 3 * page_);
  }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;

  bool ok() const { return base_ != nullptr; }
  // begin() and end() bound the accessible middle page, exactly size() bytes.
  std::uint8_t* begin() const { return base_ + page_; }
  std::uint8_t* end() const { return base_ + 2 * page_; }
  std::size_t size() const { return page_; }

 private:
  std::size_t page_;
  std::uint8_t* base_ = nullptr;
};

TEST_P(Crc32KernelTest, ReadsNothingOutsideTheInput) {
  constexpr std::size_t kMaxLength = 300;
  GuardedPage page;
  ASSERT_TRUE(page.ok()) << "mmap or mprotect failed";
  // Inputs of up to 300 bytes are placed flush against either guard, so the page must hold at
  // least that much.
  ASSERT_GE(page.size(), kMaxLength);
  std::mt19937_64 rng(0x7A1D0004);
  const std::vector<std::uint8_t> bytes = random_bytes(page.size(), rng);
  std::memcpy(page.begin(), bytes.data(), page.size());
  for (std::size_t n = 0; n <= kMaxLength; ++n) {
    // The input's last byte is the last byte before the upper guard, so any read past n bytes
    // faults. The second call starts at page.begin(), so any read before the input hits the lower
    // guard. With n == 0, flush_end equals page.end(), and nothing may be read at all.
    const std::uint8_t* flush_end = page.end() - n;
    EXPECT_EQ(run(~0u, flush_end, n), crc32_bytewise(~0u, flush_end, n))
        << "length " << n << " ending at the guard page";
    EXPECT_EQ(run(~0u, page.begin(), n), crc32_bytewise(~0u, page.begin(), n))
        << "length " << n << " starting at the guard page";
  }
}

#endif  // TALD_TEST_HAVE_MMAP

// One suite instance per kernel, named by its name field. gtest requires these names to be unique
// and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllKernels, Crc32KernelTest, ::testing::ValuesIn(all_kernels()),
                         [](const ::testing::TestParamInfo<Crc32Kernel>& info) {
                           return std::string(info.param.name);
                         });

// Each block kernel writes one CRC per block into out. As expect_blocks checks, each block starts
// from 0 and is not chained to the block before it.
class Crc32BlocksKernelTest : public ::testing::TestWithParam<Crc32BlocksKernel> {
 protected:
  void SetUp() override {
    crc32_init_table();
    if (!GetParam().supported()) GTEST_SKIP() << GetParam().name << " needs what this CPU lacks";
  }

  // The kernel's CRCs of `count` blocks from data, checked against the
  // reference; also that nothing past out[count) is written.
  void expect_blocks(const std::uint8_t* data, std::size_t block_size, std::size_t count) const {
    // Every slot is pre-filled with this value. Any slot from count onward that no longer holds it
    // was written by the kernel. Four spare slots sit past the last block.
    constexpr std::uint32_t kUntouched = 0x5EB7C0DEu;
    std::vector<std::uint32_t> out(count + 4, kUntouched);
    GetParam().fn(data, block_size, count, out.data());
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_EQ(out[i], crc32_bytewise(0, data + i * block_size, block_size))
          << "block " << i << " of " << count << ", " << block_size << " bytes each";
    }
    for (std::size_t i = count; i < out.size(); ++i) {
      ASSERT_EQ(out[i], kUntouched) << "written past " << count << " blocks of " << block_size;
    }
  }
};

// Every block size up to 600 and a few past each kernel's limits, every
// count up to 13 (whole groups of blocks and each remainder), at offsets
// from aligned to odd.
TEST_P(Crc32BlocksKernelTest, EverySizeCountAndOffset) {
  constexpr std::size_t kMaxCount = 13;
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 600; ++n) sizes.push_back(n);
  for (std::size_t n : {1023u, 1024u, 1025u, 4095u, 4096u, 4097u, 4111u, 16384u}) {
    sizes.push_back(n);
  }
  std::mt19937_64 rng(0x7A1D0005);
  // sizes.back() is 16384, the largest size, so 64 bytes of offset plus 13 of the largest blocks
  // fit. This depends on that entry staying last and largest.
  const std::vector<std::uint8_t> bytes = random_bytes(64 + kMaxCount * sizes.back(), rng);
  for (std::size_t offset : {0u, 1u, 7u, 16u, 33u, 63u}) {
    for (std::size_t block_size : sizes) {
      for (std::size_t count = 0; count <= kMaxCount; ++count) {
        SCOPED_TRACE(::testing::Message() << "offset " << offset);
        expect_blocks(bytes.data() + offset, block_size, count);
        // An ASSERT inside expect_blocks returns only from the helper. This check stops the test
        // at the first bad case, instead of running on through the remaining 51,000 or so
        // combinations.
        if (HasFatalFailure()) return;
      }
    }
  }
}

TEST_P(Crc32BlocksKernelTest, ManyBlocks) {
  std::mt19937_64 rng(0x7A1D0006);
  for (std::size_t block_size : {64u, 100u, 512u}) {
    // An odd count, so some blocks are left over after any even grouping.
    const std::size_t count = 10001;
    const std::vector<std::uint8_t> bytes = random_bytes(block_size * count, rng);
    expect_blocks(bytes.data(), block_size, count);
  }
}

#if defined(TALD_TEST_HAVE_MMAP)

TEST_P(Crc32BlocksKernelTest, ReadsNothingOutsideTheBlocks) {
  GuardedPage page;
  ASSERT_TRUE(page.ok()) << "mmap or mprotect failed";
  std::mt19937_64 rng(0x7A1D0007);
  const std::vector<std::uint8_t> bytes = random_bytes(page.size(), rng);
  std::memcpy(page.begin(), bytes.data(), page.size());
  for (std::size_t block_size : {1u, 15u, 16u, 17u, 31u, 32u, 63u, 64u, 65u, 100u, 512u, 1000u}) {
    // Up to six blocks, and never more bytes than the page holds.
    for (std::size_t count = 1; count <= 6 && count * block_size <= page.size(); ++count) {
      SCOPED_TRACE("ending at the guard page");
      // The blocks are packed against the upper guard, then placed from the lower guard, so any
      // read beyond either edge of the blocks faults.
      expect_blocks(page.end() - count * block_size, block_size, count);
      SCOPED_TRACE("starting at the guard page");
      expect_blocks(page.begin(), block_size, count);
    }
  }
}

#endif  // TALD_TEST_HAVE_MMAP

INSTANTIATE_TEST_SUITE_P(AllKernels, Crc32BlocksKernelTest,
                         ::testing::ValuesIn(all_blocks_kernels()),
                         [](const ::testing::TestParamInfo<Crc32BlocksKernel>& info) {
                           return std::string(info.param.name);
                         });

TEST(Crc32BlocksDispatch, PicksTheFirstSupportedKernel) {
  crc32_init_table();
  const std::span<const Crc32BlocksKernel> kernels = all_blocks_kernels();
  ASSERT_FALSE(kernels.empty());
  // Since the last kernel must always be supported, find_if always finds one. The test pins
  // dispatch to the first supported entry, so the table's order is the order of preference.
  EXPECT_TRUE(kernels.back().supported()) << "the last kernel must run everywhere";
  const auto first = std::find_if(kernels.begin(), kernels.end(),
                                  [](const Crc32BlocksKernel& k) { return k.supported(); });
  ASSERT_NE(first, kernels.end());
  EXPECT_STREQ(selected_blocks_kernel().name, first->name);
  std::cout << "crc32_blocks uses the " << selected_blocks_kernel().name << " kernel\n";

  // 197 bytes: the three 65-byte blocks use 195 of them. All bytes after the first three are zero.
  std::uint8_t data[3 * 64 + 5] = {1, 2, 3};
  std::uint32_t out[3] = {};
  crc32_blocks(data, 65, 3, out);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(out[i], crc32_bytewise(0, data + i * 65, 65)) << i;
}

// Parameterised only so that the kernel in use shows in every test listing.
class Crc32DispatchTest : public ::testing::TestWithParam<Crc32Kernel> {};

// The parameter is selected_kernel() itself, so comparing it with the first supported entry checks
// the dispatch.
TEST_P(Crc32DispatchTest, PicksTheFirstSupportedKernel) {
  crc32_init_table();
  const std::span<const Crc32Kernel> kernels = all_kernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_TRUE(kernels.back().supported()) << "the last kernel must run everywhere";
  const auto first = std::find_if(kernels.begin(), kernels.end(),
                                  [](const Crc32Kernel& k) { return k.supported(); });
  ASSERT_NE(first, kernels.end());
  const Crc32Kernel& chosen = GetParam();
  EXPECT_STREQ(chosen.name, first->name);
  EXPECT_EQ(chosen.fn, first->fn);
  // The chosen kernel is recorded as a property in gtest's XML output.
  RecordProperty("crc32_kernel", chosen.name);
  std::cout << "crc32_block uses the " << chosen.name << " kernel\n";

  const std::uint8_t data[100] = {1, 2, 3};
  // A nonzero start value, so the dispatched call must also honour the start value.
  EXPECT_EQ(crc32_block(5, data, sizeof data), crc32_bytewise(5, data, sizeof data));
}

INSTANTIATE_TEST_SUITE_P(Selected, Crc32DispatchTest, ::testing::Values(selected_kernel()),
                         [](const ::testing::TestParamInfo<Crc32Kernel>& info) {
                           return std::string(info.param.name);
                         });

#if TALD_CRC32_ARM64

TEST(Crc32Arm64, FeaturesFromHwcap) {
  struct Case {
    unsigned long hwcap;
    bool crc32;
    bool pmull;
  };
  // Each feature follows only its own bit. The last two cases set every other bit, showing that no
  // other bit turns a feature on or off.
  const Case cases[] = {
      {0, false, false},
      {cpu_arm::kHwcapCrc32, true, false},
      {cpu_arm::kHwcapPmull, false, true},
      {cpu_arm::kHwcapCrc32 | cpu_arm::kHwcapPmull, true, true},
      {~0ul ^ cpu_arm::kHwcapCrc32, false, true},
      {~0ul ^ cpu_arm::kHwcapPmull, true, false},
  };
  for (const Case& c : cases) {
    const cpu_arm::Features f = cpu_arm::from_hwcap(c.hwcap);
    EXPECT_EQ(f.crc32, c.crc32) << std::hex << c.hwcap;
    EXPECT_EQ(f.pmull, c.pmull) << std::hex << c.hwcap;
  }
}

// The kernel crc32_block() runs follows what the OS says this CPU has.
TEST(Crc32Arm64, DispatchFollowsTheCpu) {
  const cpu_arm::Features& f = cpu_arm::features();
#if defined(__linux__)
  // On Linux, the cached features are compared with AT_HWCAP as read now.
  const cpu_arm::Features hwcap = cpu_arm::from_hwcap(getauxval(AT_HWCAP));
  EXPECT_EQ(f.crc32, hwcap.crc32);
  EXPECT_EQ(f.pmull, hwcap.pmull);
#endif
  // Order of preference: both CRC32 and PMULL, then CRC32 alone, then slice16 as the fallback.
  const char* expected = f.crc32 && f.pmull ? "arm64_pmull_crc32"
                         : f.crc32          ? "arm64_crc32"
                                            : "slice16";
  EXPECT_STREQ(selected_kernel().name, expected);
  std::cout << "CRC32 instructions " << (f.crc32 ? "present" : "absent") << ", PMULL "
            << (f.pmull ? "present" : "absent") << ": crc32_block uses " << selected_kernel().name
            << "\n";
}

#endif  // TALD_CRC32_ARM64

// x^k mod P the long way: unreflected, one multiplication by x at a time,
// then mirrored into the kernels' bit order.
std::uint32_t xpow_mod_p_unreflected(unsigned k) {
  constexpr std::uint32_t kPoly = 0x04C11DB7u;  // P without x^32
  std::uint32_t r = 1;
  // Multiplying by x is a left shift. If the x^31 coefficient was set, the shift produced x^32,
  // which is reduced by XOR with P's lower terms. For k = 32: r reaches 0x80000000 after 31 steps,
  // and the 32nd step gives 0 ^ kPoly = 0x04C11DB7.
  for (unsigned i = 0; i < k; ++i) r = (r & 0x80000000u) ? (r << 1) ^ kPoly : r << 1;
  return r;
}

std::uint32_t mirror32(std::uint32_t v) {
  std::uint32_t r = 0;
  // Bit i moves to bit 31 - i.
  for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
  return r;
}

TEST(Crc32Constants, MatchTheBitwiseComputation) {
  for (unsigned k : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 95u, 96u, 1000u}) {
    // xpow_mod_p returns the reflected form, so the long-way value is mirrored before comparing.
    EXPECT_EQ(xpow_mod_p(k), mirror32(xpow_mod_p_unreflected(k))) << "x^" << k;
  }
  // Every folding distance the kernels use.
  for (unsigned distance : {128u, 256u, 384u, 512u, 1024u, 2048u}) {
    const FoldMultipliers m = fold_multipliers(distance);
    // For distance 128 these are x^159 and x^95 mod P.
    EXPECT_EQ(m.low_qword, mirror32(xpow_mod_p_unreflected(distance + 31))) << distance;
    EXPECT_EQ(m.high_qword, mirror32(xpow_mod_p_unreflected(distance - 33))) << distance;
  }
  EXPECT_EQ(kReduce128To96, mirror32(xpow_mod_p_unreflected(95)));
  EXPECT_EQ(kReduce96To64, mirror32(xpow_mod_p_unreflected(63)));
}

// The values Intel's white paper publishes, in its 33-bit reflected form
// (x^k mod P reflected over 33 bits, which is ours shifted left by one).
TEST(Crc32Constants, MatchThePublishedValues) {
  struct Case {
    unsigned k;
    std::uint64_t published;
  };
  const Case cases[] = {
      {544, 0x154442BD4}, {480, 0x1C6E41596}, {160, 0x1751997D0},
      {96, 0x0CCAA009E},  {64, 0x163CD6124},
  };
  for (const Case& c : cases) {
    // Widened to 64 bits before the shift, so bit 31 of the 32-bit value becomes bit 32 instead of
    // being lost.
    EXPECT_EQ(std::uint64_t{xpow_mod_p(c.k)} << 1, c.published) << "x^" << c.k;
  }
  EXPECT_EQ(kBarrettMu, 0x1F7011641u);
  EXPECT_EQ(kPolyReflected33, 0x1DB710641u);
}

// Barrett's constant is the quotient: mu * P = x^64 + r with deg r < 32.
TEST(Crc32Constants, BarrettConstantIsTheQuotient) {
  // Both constants are turned from the 33-bit reflected form used above into the bit order that
  // the product below multiplies in.
  const std::uint64_t mu = reflect(kBarrettMu, 33);
  const std::uint64_t p = reflect(kPolyReflected33, 33);
  // 33 x 33 bits carry-less: at most 65 bits, the top one in `high`.
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  for (int i = 0; i < 33; ++i) {
    if ((mu >> i) & 1) {
      low ^= p << i;
      // Bits of p shifted past bit 63 land in high. i == 0 is handled on its own, because shifting
      // a 64-bit value by 64 is undefined.
      high ^= i ? p >> (64 - i) : 0;
    }
  }
  // high == 1 means the x^64 term is present and nothing above it. The remainder's low 32 bits are
  // not checked.
  EXPECT_EQ(high, 1u) << "degree 64 term";
  EXPECT_EQ(low >> 32, 0u) << "terms between x^32 and x^63";
}

}  // namespace
}  // namespace crc32_internal
}  // namespace tald
