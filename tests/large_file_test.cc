// Files of any size, through the binary: the narrow forms below 4 GiB, the
// wide ones from there on, sparse files whose holes are never read, and block
// devices as inputs and as the file under repair. Only the bytes written into
// the sparse files are compared; the rest of every copy reads as zeros.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/bytes.h"
#include "support/patch_image.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {
namespace {

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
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

std::uint64_t blocks_in(std::uint64_t size, std::uint64_t block) { return (size + block - 1) / block; }

// Bytes placed in a sparse copy; everything else is a hole.
struct Mark {
  std::uint64_t offset;
  std::string bytes;
};

// The runs of blocks that hold any mark of either copy, as the patch maker
// must send them: whole blocks, the last one cut at the good copy's end.
std::vector<std::pair<std::uint64_t, std::uint64_t>> runs_touched(
    const std::vector<Mark>& marks, std::uint64_t good_size, std::uint64_t block) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;
  for (const Mark& m : marks) {
    if (m.offset >= good_size) continue;
    blocks.emplace_back(m.offset / block * block,
                        std::min(good_size, blocks_in(m.offset + m.bytes.size(), block) * block));
  }
  std::sort(blocks.begin(), blocks.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  for (const auto& [begin, end] : blocks) {
    if (!runs.empty() && runs.back().second >= begin) {
      runs.back().second = std::max(runs.back().second, end);
    } else {
      runs.emplace_back(begin, end);
    }
  }
  return runs;
}

class LargeFileTest : public ::testing::Test {
 protected:
  void SetUp() override { TALD_NOT_UNDER_QEMU("ftruncate'd files of 5 GiB on an emulated CPU"); }

  void make(const std::string& path, std::uint64_t size, const std::vector<Mark>& marks) {
    make_sparse(path, size);
    for (const Mark& m : marks) write_at(path, m.offset, m.bytes);
  }

  TempDir dir_;
  const std::string good_ = dir_.path("good");
  const std::string bad_ = dir_.path("bad");
  const std::string chk_ = dir_.path("bad.chk");
  const std::string patch_ = dir_.path("bad.patch");
};

// Each size takes the form its size calls for, and a repair across it works
// end to end: blocks on both sides of 2 GiB and 4 GiB, the last short block,
// and bytes only the damaged copy has.
TEST_F(LargeFileTest, RoundTripAroundFourGiB) {
  for (const std::uint64_t size : {k4GiB - 1, k4GiB, k4GiB + 1, std::uint64_t{5} << 30}) {
    SCOPED_TRACE("size " + std::to_string(size));
    const bool wide = size >= k4GiB;
    std::vector<Mark> good_marks = {
        {0, "first block"},
        {(std::uint64_t{1} << 31) - 5, "across 2 GiB"},
        {size - 4, "tail"},
    };
    if (size >= k4GiB + 3) good_marks.push_back({k4GiB - 9, "across 4 GiB"});
    const std::vector<Mark> bad_marks = {
        {0, "FIRST BLOCK"},
        {std::uint64_t{3} << 30, "only in the damaged copy"},
        {size - 4, "TAIL"},
    };
    make(good_, size, good_marks);
    make(bad_, size, bad_marks);
    if (HasFatalFailure()) return;

    RunResult r = run_tald({bad_, "-c", chk_});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string header = wide ? "TALC64" + le64(size) + le32(kBlock)
                                    : "TALCHK" + le32(static_cast<std::uint32_t>(size)) + le32(kBlock);
    EXPECT_EQ(read_at(chk_, 0, header.size()), header);
    EXPECT_EQ(size_of(chk_), header.size() + 4 * blocks_in(size, kBlock));

    r = run_tald({good_, "-p", chk_, patch_});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto patch = parse_patch(read_file(patch_));
    ASSERT_TRUE(patch.has_value());
    EXPECT_EQ(patch->wide, wide);
    EXPECT_EQ(patch->file_size, size);
    EXPECT_EQ(patch->block_size, kBlock);
    if (wide) {
      EXPECT_EQ(patch->packet_count, patch->packets.size());
    }
    EXPECT_EQ(broken_rule(*patch), "");
    std::vector<Mark> all = good_marks;
    all.insert(all.end(), bad_marks.begin(), bad_marks.end());
    const auto expected_runs = runs_touched(all, size, kBlock);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    for (const Packet& p : patch->packets) {
      runs.emplace_back(p.offset, p.offset + p.length);
      EXPECT_TRUE(p.data == read_at(good_, p.offset, p.length)) << "packet at " << p.offset;
    }
    EXPECT_EQ(runs, expected_runs);

    r = run_tald({bad_, "-f", patch_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(size_of(bad_), size);
    for (const auto& [begin, end] : expected_runs) {
      EXPECT_TRUE(read_at(bad_, begin, end - begin) == read_at(good_, begin, end - begin))
          << "blocks at " << begin << " not repaired";
    }
  }
}

// The patch's form follows the good copy's size, whatever the checksum
// file's form.
TEST_F(LargeFileTest, FormFollowsTheGoodCopy) {
  // A narrow checksum file, a good copy past 4 GiB: a wide patch that
  // lengthens the damaged copy.
  make(bad_, k4GiB - 1, {{100, "damaged"}});
  make(good_, k4GiB + 20000, {{k4GiB + 10, "past 4 GiB"}});
  if (HasFatalFailure()) return;
  ASSERT_EQ(run_tald({bad_, "-c", chk_}).status, 0);
  EXPECT_EQ(read_at(chk_, 0, 6), "TALCHK");
  RunResult r = run_tald({good_, "-p", chk_, patch_});
  ASSERT_EQ(r.status, 0) << r.err;
  auto patch = parse_patch(read_file(patch_));
  ASSERT_TRUE(patch.has_value());
  EXPECT_TRUE(patch->wide);
  EXPECT_EQ(patch->file_size, k4GiB + 20000);
  r = run_tald({bad_, "-f", patch_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(size_of(bad_), k4GiB + 20000);
  EXPECT_EQ(read_at(bad_, 0, 16384), std::string(16384, '\0'));
  EXPECT_EQ(read_at(bad_, k4GiB + 10, 10), "past 4 GiB");

  // A wide checksum file, a small good copy: a narrow patch that cuts the
  // damaged copy down.
  const std::string small = "a good copy of a few blocks" + std::string(40000, 'g');
  make(bad_, std::uint64_t{5} << 30, {{16384, "damaged"}});
  write_file(good_, small);
  if (HasFatalFailure()) return;
  ASSERT_EQ(run_tald({bad_, "-c", chk_}).status, 0);
  EXPECT_EQ(read_at(chk_, 0, 6), "TALC64");
  r = run_tald({good_, "-p", chk_, patch_});
  ASSERT_EQ(r.status, 0) << r.err;
  patch = parse_patch(read_file(patch_));
  ASSERT_TRUE(patch.has_value());
  EXPECT_FALSE(patch->wide);
  EXPECT_EQ(patch->file_size, small.size());
  r = run_tald({bad_, "-f", patch_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(bad_) == small);
}

// A sparse file's holes are not read, and nothing shows it: every output is
// the one that reading each byte (from a pipe) gives. The data lies on and
// off page and block boundaries, across windows, and up to the end.
TEST_F(LargeFileTest, HolesGiveWhatReadingGives) {
  constexpr std::uint64_t kSize = (std::uint64_t{40} << 20) + 4321;
  const std::vector<Mark> marks = {
      {0, "at the start"},
      {5000, std::string(70000, 'x')},             // from inside one block across several
      {(std::uint64_t{8} << 20) - 3, "across 8 MiB"},  // a window's edge
      {std::uint64_t{20} << 20, std::string(1 << 20, 'y')},
      {kSize - 10, "up to end"},
  };
  make(good_, kSize, marks);
  make(bad_, kSize, {{5000, "other bytes"}, {std::uint64_t{30} << 20, "only here"}});
  if (HasFatalFailure()) return;
  const auto through_pipe = [](const std::string& input, const std::string& rest) {
    return run_program("/bin/sh",
                       {"-c", "cat \"$1\" | \"$0\" /dev/stdin " + rest, TALD_BINARY, input});
  };
  for (const std::uint32_t block : {64u, 4096u, 16384u, 3000000u}) {
    SCOPED_TRACE("block size " + std::to_string(block));
    const std::string option = "-c" + std::to_string(block);
    ASSERT_EQ(run_tald({good_, option, dir_.path("sparse.chk")}).status, 0);
    const RunResult piped = through_pipe(good_, option + " " + dir_.path("piped.chk"));
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(read_file(dir_.path("sparse.chk")) == read_file(dir_.path("piped.chk")));

    ASSERT_EQ(run_tald({bad_, option, chk_}).status, 0);
    RunResult r = run_tald({good_, "-p", chk_, dir_.path("sparse.patch")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = through_pipe(good_, "-p " + chk_ + " " + dir_.path("piped.patch"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir_.path("sparse.patch")) == read_file(dir_.path("piped.patch")));
  }
}

// A block device is read to its size, which is known up front; under repair
// it is never cut, and a patch it cannot hold is refused before it is
// written.
class BlockDeviceTest : public LargeFileTest {
 protected:
  void SetUp() override {
    LargeFileTest::SetUp();
    if (IsSkipped()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    make_sparse(image_, kDeviceSize);
    const RunResult r = run_program("/bin/sh", {"-c", "losetup -f --show \"$0\"", image_});
    if (r.status != 0) GTEST_SKIP() << "losetup refused: " << r.err;
    device_ = r.out.substr(0, r.out.find('\n'));
  }

  void TearDown() override {
    if (!device_.empty()) run_program("/bin/sh", {"-c", "losetup -d \"$0\"", device_});
  }

  std::string device_bytes() { return read_at(device_, 0, kDeviceSize); }

  static constexpr std::uint64_t kDeviceSize = std::uint64_t{1} << 20;
  const std::string image_ = dir_.path("image");
  std::string device_;
};

TEST_F(BlockDeviceTest, RepairedInPlaceWithoutBeingCut) {
  std::string good(kDeviceSize, '\0');
  for (std::size_t i = 0; i < good.size(); ++i) good[i] = static_cast<char>(i * 7 + i / 4099);
  write_file(good_, good);
  std::string damaged = good;
  damaged[5000] = 'X';
  damaged.back() = 'Y';
  write_at(device_, 0, damaged);
  if (HasFatalFailure()) return;

  // The device reads as the file it holds, into a pipe as into a file.
  RunResult r = run_tald({device_, "-c", chk_});
  ASSERT_EQ(r.status, 0) << r.err;
  write_file(dir_.path("copy"), damaged);
  ASSERT_EQ(run_tald({dir_.path("copy"), "-c", dir_.path("copy.chk")}).status, 0);
  EXPECT_TRUE(read_file(chk_) == read_file(dir_.path("copy.chk")));
  r = run_program("/bin/sh", {"-c", "\"$0\" \"$1\" -c /dev/stdout | cat > \"$2\"", TALD_BINARY,
                              device_, dir_.path("piped.chk")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(chk_) == read_file(dir_.path("piped.chk")));

  r = run_tald({good_, "-p", chk_, patch_});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_tald({device_, "-f", patch_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(device_bytes() == good);

  // A shorter good copy: the device keeps what lies past its end.
  const std::string shorter = good.substr(0, 500000);
  write_file(good_, shorter);
  write_at(device_, 100, "ZZZZ");
  ASSERT_EQ(run_tald({device_, "-c", chk_}).status, 0);
  ASSERT_EQ(run_tald({good_, "-p", chk_, patch_}).status, 0);
  r = run_tald({device_, "-f", patch_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(device_bytes() == good);
}

TEST_F(BlockDeviceTest, PatchItCannotHoldIsRefused) {
  const std::string before(kDeviceSize, 'd');
  write_at(device_, 0, before);
  if (HasFatalFailure()) return;
  const std::string no_room = "Can't write to file " + device_ + ": " + std::strerror(ENOSPC) + "\n";
  struct Case {
    const char* name;
    std::string patch;
    bool header_says = false;  // the good copy's size alone tells
  };
  const Case cases[] = {
      {"a good copy longer than the device, no packet past its end",
       patch_bytes(kDeviceSize + 4096, 4096, {{0, 4, "good"}}), true},
      {"a good copy longer than the device",
       patch_bytes(kDeviceSize + 4096, 4096,
                   {{0, 4, "good"}, {kDeviceSize, 4096, std::string(4096, 'g')}}),
       true},
      {"a packet past the device's end",
       patch_bytes(kDeviceSize, 4096, {{0, 4, "good"}, {kDeviceSize - 2, 4, "over"}})},
      {"wide, a packet far past the end",
       wide_patch_bytes(kDeviceSize, 4096, {{0, 4, "good"}, {std::uint64_t{1} << 40, 4, "over"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(patch_, c.patch);
    RunResult r = run_tald({device_, "-f", patch_});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, no_room);
    EXPECT_TRUE(device_bytes() == before) << "the device was written";
    // From a pipe, packet by packet: the good copy's size is known first, a
    // packet past the end only when it comes, after those before it. A rerun
    // would stop there again: the file is not called partly repaired.
    r = run_program("/bin/sh", {"-c", "cat \"$2\" | \"$0\" \"$1\" -f /dev/stdin", TALD_BINARY,
                                device_, patch_});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, no_room);
    const std::string from_pipe = c.header_says ? before : "good" + before.substr(4);
    EXPECT_TRUE(device_bytes() == from_pipe) << "from a pipe";
    write_at(device_, 0, before);
  }
}

}  // namespace
}  // namespace tald::testing
