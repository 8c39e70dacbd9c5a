// tald-inspect on the files that `make demo` writes: the checksum file and
// patch of its repair, and the checksum files of the good copy and the
// damaged one, which must differ in exactly the blocks the demo damaged.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {
namespace {

constexpr std::size_t kBlock = 16384;  // the demo's, tald's default
constexpr std::size_t kGoodSize = 6 * 1024 * 1024;
constexpr std::size_t kBadSize = kGoodSize - 70000;

std::string group(std::size_t n) {
  const std::string digits = std::to_string(n);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ' ';
    text += digits[i];
  }
  return text;
}

// Table rows of byte ranges, as both the patch and the comparison list
// them: the index as wide as its label, the numbers as the good copy's
// size.
std::string rows(const char* index_label, const char* start_label,
                 const std::vector<std::pair<std::size_t, std::size_t>>& ranges) {
  char line[128];
  const int width = static_cast<int>(std::string(index_label).size());
  std::snprintf(line, sizeof line, "%s  %9s  %9s  %9s\n", index_label, start_label, "length",
                "end");
  std::string text = line;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto [begin, end] = ranges[i];
    std::snprintf(line, sizeof line, "%*zu  %9s  %9s  %9s\n", width, i + 1, group(begin).c_str(),
                  group(end - begin).c_str(), group(end).c_str());
    text += line;
  }
  return text;
}

class InspectDemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const RunResult demo = run_program(
        "/bin/bash", {TALD_SOURCE_DIR "/scripts/demo.sh", TALD_BINARY, dir_.path("demo")});
    ASSERT_EQ(demo.status, 0) << demo.err;
    in_demo_.cwd = dir_.path("demo");
  }

  // The blocks the demo damaged, as byte ranges: one for each byte it
  // complemented and for the sector it zeroed (every write changes the good
  // copy: a random 4 KiB sector is never all zeros), then from the damaged
  // copy's last, shorter block to the end.
  static std::vector<std::pair<std::size_t, std::size_t>> damaged_ranges() {
    constexpr std::size_t kWrites[] = {1000, 1228800, 2500000, 4000001};
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const std::size_t at : kWrites) {
      const std::size_t block = at / kBlock;
      ranges.push_back({block * kBlock, (block + 1) * kBlock});
    }
    ranges.push_back({kBadSize / kBlock * kBlock, kGoodSize});
    return ranges;
  }

  TempDir dir_;
  RunOptions in_demo_;
};

TEST_F(InspectDemoTest, ChecksumFile) {
  const RunResult r = run_inspect({"Bad.bin.chk"}, in_demo_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Bad.bin.chk: checksum file\n"
            "File size:  6 221 456 bytes\n"
            "Block size: 16 384 bytes\n"
            "Form:       narrow, 32-bit sizes (TALCHK)\n"
            "Entries:    380 of 380\n"
            "Well formed\n");
}

TEST_F(InspectDemoTest, Patch) {
  const auto ranges = damaged_ranges();
  std::size_t data = 0;
  for (const auto& [begin, end] : ranges) data += end - begin;
  const RunResult r = run_inspect({"Bad.bin.patch"}, in_demo_);
  EXPECT_EQ(r.status, 0) << r.err;
  char share[32];
  std::snprintf(share, sizeof share, "%.2f%%", data * 100.0 / kGoodSize);
  EXPECT_EQ(r.out,
            "Bad.bin.patch: patch\n"
            "File size:  6 291 456 bytes\n"
            "Block size: 16 384 bytes\n"
            "Form:       narrow, 32-bit sizes (TALPTH)\n" +
                rows("packet", "offset", ranges) + "Packets:    " + std::to_string(ranges.size()) +
                "\n" + "Good data:  " + group(data) + " bytes, " + share + " of the file\n" +
                "Well formed\n");
}

// How a user finds rot without a second copy: checksum files made before
// and after, compared.
TEST_F(InspectDemoTest, ComparisonNamesTheDamagedBlocks) {
  const RunResult c = run_tald({"Good.bin", "-c"}, in_demo_);
  ASSERT_EQ(c.status, 0) << c.err;
  const auto ranges = damaged_ranges();
  std::size_t blocks = 0;
  std::size_t bytes = 0;
  for (const auto& [begin, end] : ranges) {
    blocks += (end - begin + kBlock - 1) / kBlock;
    bytes += end - begin;
  }
  char share[32];
  std::snprintf(share, sizeof share, "%.2f%%", bytes * 100.0 / kGoodSize);
  const RunResult r = run_inspect({"Good.bin.chk", "Bad.bin.chk"}, in_demo_);
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string out = r.out;
  EXPECT_EQ(out.substr(0, out.find("Total:")),
            "Comparing Good.bin.chk with Bad.bin.chk\n"
            "Block size: 16 384 bytes\n"
            "File size:  6 291 456 -> 6 221 456 bytes, 70 000 shorter\n" +
                rows("range", "start", ranges));
  EXPECT_EQ(out.substr(out.find("Total:")),
            "Total:      " + std::to_string(blocks) + " blocks differ in " +
                std::to_string(ranges.size()) + " ranges, " + group(bytes) + " bytes, " + share +
                " of the file\n");
}

}  // namespace
}  // namespace tald::testing
