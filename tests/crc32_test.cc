/*
 * Checks the table-driven crc32_block, its zero-run shortcut crc32_zeros and the shared 256-entry
 * crc32_table against a bit-at-a-time CRC-32 written out in this file. The table must be built
 * before anything reads it, and the fixture calls crc32_init_table before every test. The checks
 * go from single table entries, to known answers, to chaining, and then to runs of zeros longer
 * than 32 bits can count.
 */
#include "checksum/crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tald {
namespace {

class Crc32Test : public ::testing::Test {
 protected:
  void SetUp() override { crc32_init_table(); }
};

// Straight from the definition, one bit at a time: checks the table itself.
std::uint32_t crc32_bitwise(std::uint32_t crc, const std::string& data) {
  // crc is a finished CRC from an earlier call. Inverting it here and again on return is what lets
  // calls chain.
  std::uint32_t c = ~crc;
  for (unsigned char byte : data) {
    c ^= byte;
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only in that case, without a branch.
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (CRC32_POLYNOMIAL & (0u - (c & 1)));
  }
  return ~c;
}

TEST_F(Crc32Test, TableMatchesTheStandard) {
  EXPECT_EQ(crc32_table[0], 0x00000000u);
  EXPECT_EQ(crc32_table[1], 0x77073096u);
  EXPECT_EQ(crc32_table[128], 0xEDB88320u);
  EXPECT_EQ(crc32_table[255], 0x2D02EF8Du);
  for (int i = 0; i < 256; ++i) {
    // From a zero register, without the final inversion: one byte's remainder.
    EXPECT_EQ(crc32_table[i], ~crc32_bitwise(0xFFFFFFFFu, std::string(1, static_cast<char>(i))))
        << "entry " << i;
  }
}

TEST_F(Crc32Test, SecondInitChangesNothing) {
  // The table is copied before the second init, so the comparison is against the first build.
  const std::vector<std::uint32_t> before(crc32_table, crc32_table + 256);
  crc32_init_table();
  EXPECT_EQ(std::vector<std::uint32_t>(crc32_table, crc32_table + 256), before);
}

TEST_F(Crc32Test, KnownAnswers) {
  struct Case {
    std::string data;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"", 0x00000000u},
      {"123456789", 0xCBF43926u},
      {"a", 0xE8B7BE43u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {std::string(32, '\xFF'), 0xFF6CAB0Bu},
      {std::string("\x80\x81\xFE\xFF"), crc32_bitwise(0, "\x80\x81\xFE\xFF")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crc32_block(0, c.data.data(), c.data.size()), c.crc) << "input \"" << c.data << '"';
  }
}

TEST_F(Crc32Test, LengthZeroReturnsTheStartValue) {
  for (std::uint32_t start : {0u, 1u, 0xCBF43926u, 0xFFFFFFFFu}) {
    EXPECT_EQ(crc32_block(start, "", 0), start);
  }
}

TEST_F(Crc32Test, ChainingEqualsOnePass) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 131 + 7));
  const std::uint32_t whole = crc32_block(0, data.data(), data.size());
  EXPECT_EQ(whole, crc32_bitwise(0, data));
  // The splits include 0 and 1000, so one side is empty, and points around 16.
  for (std::size_t split : {0u, 1u, 15u, 16u, 17u, 500u, 999u, 1000u}) {
    const std::uint32_t first = crc32_block(0, data.data(), split);
    EXPECT_EQ(crc32_block(first, data.data() + split, data.size() - split), whole)
        << "split at " << split;
  }
}

// Holes are never read: their blocks' checksums come from the length alone.
TEST_F(Crc32Test, ZerosMatchReadingZeros) {
  const std::vector<char> zeros(std::size_t{1} << 20, '\0');
  for (std::size_t n : {0u, 1u, 3u, 15u, 16u, 64u, 100u, 16384u, 1u << 20}) {
    EXPECT_EQ(crc32_zeros(0, n), crc32_block(0, zeros.data(), n)) << n << " zero bytes";
    EXPECT_EQ(crc32_zeros(0xCBF43926u, n), crc32_block(0xCBF43926u, zeros.data(), n))
        << n << " zero bytes after others";
  }
  // Past what 32 bits count: 4 GiB + 3 bytes, chained a megabyte at a time.
  constexpr std::uint64_t kLong = (std::uint64_t{1} << 32) + 3;
  std::uint32_t crc = 0;
  // 4096 full megabyte chunks, then a final chunk of 3 bytes.
  for (std::uint64_t done = 0; done < kLong; done += zeros.size()) {
    crc = crc32_block(crc, zeros.data(), std::min<std::uint64_t>(zeros.size(), kLong - done));
  }
  EXPECT_EQ(crc32_zeros(0, kLong), crc);
}

}  // namespace
}  // namespace tald
