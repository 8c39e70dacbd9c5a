// The 32-bit size fields at their limit, through the binary and on sparse
// files: a copy of 4 GiB - 1 bytes is repaired end to end, one byte more is
// refused. Only the blocks written into the sparse files are compared; the
// rest of both copies reads as zeros.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/patch_image.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {
namespace {

constexpr std::uint64_t kLargest = 0xFFFFFFFFu;
constexpr std::uint32_t kBlock = 16384;

void make_sparse(const std::string& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

void write_at(const std::string& path, std::uint64_t offset, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

std::string read_at(const std::string& path, std::uint64_t offset, std::size_t n) {
  std::string bytes(n, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return "";
  const ssize_t got = ::pread(fd, bytes.data(), n, static_cast<off_t>(offset));
  ::close(fd);
  bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return bytes;
}

std::uint64_t size_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

class Boundary4GiBTest : public ::testing::Test {
 protected:
  TempDir dir_;
  const std::string good_ = dir_.path("good");
  const std::string bad_ = dir_.path("bad");
  const std::string chk_ = dir_.path("bad.chk");
  const std::string patch_ = dir_.path("bad.patch");
};

TEST_F(Boundary4GiBTest, LargestFileIsRepaired) {
  constexpr std::uint64_t kLastBlock = kLargest / kBlock * kBlock;  // 16383 bytes long
  struct Change {
    std::uint64_t offset;
    std::string good, bad;  // bytes there in each copy; the rest reads as zeros
  };
  const std::vector<Change> changes = {
      {0, "first block", "FIRST BLOCK"},
      {(std::uint64_t{1} << 31) - 5, "across 2 GiB", ""},  // two blocks, one packet
      {std::uint64_t{3} << 30, "", "only in the damaged copy"},
      {kLastBlock - kBlock + 7, "block before the last", "BLOCK BEFORE THE LAST"},
      {kLargest - 4, "tail", "TAIL"},  // the last, short block
  };
  make_sparse(good_, kLargest);
  make_sparse(bad_, kLargest);
  if (HasFatalFailure()) return;
  for (const Change& c : changes) {
    if (!c.good.empty()) write_at(good_, c.offset, c.good);
    if (!c.bad.empty()) write_at(bad_, c.offset, c.bad);
  }
  if (HasFatalFailure()) return;

  RunResult r = run_tald({bad_, "-c", chk_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(size_of(chk_), 14 + 4 * (kLargest / kBlock + 1));
  EXPECT_EQ(read_at(chk_, 0, 14), "TALCHK" + le32(0xFFFFFFFFu) + le32(kBlock));

  r = run_tald({good_, "-p", chk_, patch_});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto patch = parse_patch(read_file(patch_));
  ASSERT_TRUE(patch.has_value());
  EXPECT_EQ(patch->file_size, 0xFFFFFFFFu);
  EXPECT_EQ(patch->block_size, kBlock);
  EXPECT_EQ(broken_rule(*patch), "");
  // Packets: one per changed run of blocks, the last ending at 4 GiB - 1.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> expected_runs;
  for (const Change& c : changes) {
    const std::uint64_t first = c.offset / kBlock * kBlock;
    const std::uint64_t end =
        std::min(kLargest,
                 (c.offset + std::max(c.good.size(), c.bad.size()) + kBlock - 1) / kBlock * kBlock);
    if (!expected_runs.empty() && expected_runs.back().second == first) {
      expected_runs.back().second = end;
    } else {
      expected_runs.emplace_back(first, end);
    }
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  for (const Packet& p : patch->packets) {
    runs.emplace_back(p.offset, std::uint64_t{p.offset} + p.length);
    EXPECT_EQ(p.data, read_at(good_, p.offset, p.length)) << "packet at " << p.offset;
  }
  EXPECT_EQ(runs, expected_runs);

  r = run_tald({bad_, "-f", patch_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(size_of(bad_), kLargest);
  for (const auto& [begin, end] : expected_runs) {
    EXPECT_TRUE(read_at(bad_, begin, end - begin) == read_at(good_, begin, end - begin))
        << "blocks at " << begin << " not repaired";
  }
}

TEST_F(Boundary4GiBTest, FourGiBIsRefused) {
  make_sparse(good_, kLargest + 1);
  make_sparse(bad_, kLargest + 1);
  write_file(chk_, checksum_image("small", kBlock));
  if (HasFatalFailure()) return;
  struct Case {
    std::vector<std::string> args;
    std::string output;  // must not be left behind
  };
  const Case cases[] = {
      {{bad_, "-c", dir_.path("new.chk")}, dir_.path("new.chk")},
      {{good_, "-p", chk_, patch_}, patch_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult r = run_tald(c.args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "File too large (4 GiB or more): " + c.args[0] + "\n");
    EXPECT_FALSE(file_exists(c.output));
  }
}

// A device (or a pipe) has no size to look at first: the count itself must
// stop at the limit, and the output written so far must go.
TEST_F(Boundary4GiBTest, EndlessDeviceIsRefusedAtTheLimit) {
  // Checksums of zero blocks up to the limit, so -p finds every block
  // unchanged and writes nothing on the way.
  const std::string zero_entry = le32(crc_of(std::string(kBlock, '\0')));
  std::string image = "TALCHK" + le32(0) + le32(kBlock);
  for (std::uint64_t i = 0; i < (kLargest + 1) / kBlock; ++i) image += zero_entry;
  write_file(chk_, image);
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  const Case cases[] = {
      {{"/dev/zero", "-c", dir_.path("new.chk")}, dir_.path("new.chk")},
      {{"/dev/zero", "-p", chk_, patch_}, patch_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult r = run_tald(c.args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "File too large (4 GiB or more): /dev/zero\n");
    EXPECT_FALSE(file_exists(c.output));
  }
}

}  // namespace
}  // namespace tald::testing
