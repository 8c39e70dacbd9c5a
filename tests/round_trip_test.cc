// Whole repairs through the binary: -c on the damaged copy, -p on the good
// one, -f on the damaged one, which must then equal the good copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "support/bytes.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {
namespace {

class RoundTripTest : public ::testing::Test {
 protected:
  // Repairs damaged towards good with blocks of block_size bytes.
  void repair(const std::string& good, const std::string& damaged, std::uint32_t block_size) {
    write_file(good_, good);
    write_file(bad_, damaged);
    RunOptions in_dir;
    in_dir.cwd = dir_.root();
    RunResult r = run_tald({"bad", "-c" + std::to_string(block_size)}, in_dir);
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_tald({"good", "-p", "bad.chk", "bad.patch"}, in_dir);
    if (good == damaged) {
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.err, "The files are identical, no patch created.\n");
      return;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_tald({"bad", "-f"}, in_dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(read_file(bad_) == good) << "repaired copy differs from the good one";
  }

  TempDir dir_;
  const std::string good_ = dir_.path("good");
  const std::string bad_ = dir_.path("bad");
};

TEST_F(RoundTripTest, RandomDamage) {
  const unsigned seed = 4242;
  std::mt19937 rng(seed);
  for (int iteration = 0; iteration < 150; ++iteration) {
    const std::uint32_t block = 1u << (rng() % 17);  // 1 B to 64 KiB
    const std::size_t size = rng() % 5 == 0 ? 0 : rng() % (4 * std::size_t{block} + 20000);
    const std::string good = random_bytes(rng, size);
    std::string bad = good;
    const int kind = rng() % 7;
    switch (kind) {
      case 0:  // bit flips
        for (int n = 1 + rng() % 8; n > 0 && !bad.empty(); --n)
          bad[rng() % bad.size()] ^= 1 << rng() % 8;
        break;
      case 1:  // a zeroed 4 KiB sector
        if (!bad.empty()) {
          const std::size_t at = rng() % bad.size() / 4096 * 4096;
          bad.replace(at, std::min<std::size_t>(4096, bad.size() - at),
                      std::min<std::size_t>(4096, bad.size() - at), '\0');
        }
        break;
      case 2:  // cut at a block boundary
        bad.resize(std::min<std::size_t>(bad.size(), rng() % (size / block + 1) * block));
        break;
      case 3:  // cut inside a block
        bad.resize(rng() % (size + 1));
        break;
      case 4:  // garbage appended
        bad += random_bytes(rng, 1 + rng() % (2 * block));
        break;
      case 5:  // a middle block missing
        if (size > block) bad.erase(rng() % (size - block) / block * block, block);
        break;
      case 6:  // damaged copy empty
        bad.clear();
        break;
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + ", iteration " + std::to_string(iteration) +
                 ", damage " + std::to_string(kind) + ", block " + std::to_string(block) +
                 ", good " + std::to_string(good.size()) + ", damaged " +
                 std::to_string(bad.size()));
    repair(good, bad, block);
    if (HasFatalFailure()) return;
  }
}

// Files of this machine, copied first and damaged in the copy.
TEST_F(RoundTripTest, RealFiles) {
  std::vector<std::filesystem::path> picked;
  for (const char* dir : {"/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/share/doc"}) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator() && picked.size() < 6;
         it.increment(ec)) {
      if (ec) break;
      const auto& entry = *it;
      if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
      const auto size = entry.file_size(ec);
      if (!ec && size > 300000 && size < 8000000 && std::ifstream(entry.path()).good()) {
        picked.push_back(entry.path());
        break;  // one per folder
      }
    }
  }
  if (picked.empty()) GTEST_SKIP() << "no suitable files found";
  std::mt19937 rng(7);
  for (const auto& path : picked) {
    SCOPED_TRACE(path.string());
    const std::string good = read_file(path.string());
    std::string bad = good;
    for (int n = 0; n < 20; ++n) bad[rng() % bad.size()] ^= 0x10;
    bad.resize(bad.size() - bad.size() / 3);
    repair(good, bad, 16384);
  }
}

}  // namespace
}  // namespace tald::testing
