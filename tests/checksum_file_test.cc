#include "checksum/checksum_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/bytes.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {
namespace {

class ChecksumFileTest : public ::testing::Test {
 protected:
  // Runs the action in process; returns its result and keeps stderr.
  int create(const std::string& in, const std::string& out, std::uint32_t block_size) {
    ::testing::internal::CaptureStderr();
    const int result = create_checksum_file(in.c_str(), out.c_str(), block_size);
    err_ = ::testing::internal::GetCapturedStderr();
    return result;
  }

  // The same through the binary, as a user runs it.
  int run(const std::string& in, const std::string& out, std::uint32_t block_size) {
    const RunResult r = run_tald({in, "-c" + std::to_string(block_size), out});
    err_ = r.err;
    EXPECT_EQ(r.out, "");
    return r.status == 255 ? -1 : r.status;
  }

  TempDir dir_;
  std::string err_;
};

TEST_F(ChecksumFileTest, WorkedExamplesByteForByte) {
  // 900 bytes in blocks of 400: entries over 400, 400 and 100 bytes.
  std::string data;
  for (int i = 0; i < 900; ++i) data.push_back(static_cast<char>(i * 7));
  write_file(dir_.path("a"), data);
  ASSERT_EQ(create(dir_.path("a"), dir_.path("a.chk"), 400), 0);
  const std::string image = read_file(dir_.path("a.chk"));
  ASSERT_EQ(image.size(), 26u);
  EXPECT_EQ(image.substr(0, 14), std::string("TALCHK\x84\x03\x00\x00\x90\x01\x00\x00", 14));
  EXPECT_EQ(image.substr(22), le32(crc_of(data.substr(800))));

  write_file(dir_.path("digits"), "123456789");
  ASSERT_EQ(create(dir_.path("digits"), dir_.path("digits.chk"), DEFAULT_BLOCK_SIZE), 0);
  EXPECT_EQ(read_file(dir_.path("digits.chk")),
            std::string("TALCHK\x09\x00\x00\x00\x00\x40\x00\x00\x26\x39\xF4\xCB", 18));
  EXPECT_EQ(err_, "");
}

TEST_F(ChecksumFileTest, BlockLayouts) {
  struct Case {
    std::size_t size;
    std::uint32_t block_size;
    std::size_t entries;
  };
  const Case cases[] = {
      {0, 4, 0},              // header alone
      {1, 4, 1},              //
      {12, 4, 3},             // k whole blocks: no entry for an empty block
      {13, 4, 4},             // k blocks and a short one
      {15, 4, 4},             //
      {100, 1000, 1},         // a block larger than the file
      {3000000, 16384, 184},  // many blocks per read
      {3000000, 1 << 21, 2},  // blocks larger than one read
      {5000000, 3000, 1667},  // blocks that straddle the edges of the windows
      {100003, 64, 1563},     // small blocks, many at a time, and a short one
      {5000000, 100, 50000},  //
      {5000000, (1 << 21) - 1, 3},
      {5000000, (1 << 21) + 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + ", block " + std::to_string(c.block_size));
    std::string data(c.size, '\0');
    for (std::size_t i = 0; i < c.size; ++i) data[i] = static_cast<char>(i * 2654435761u >> 13);
    write_file(dir_.path("in"), data);
    ASSERT_EQ(create(dir_.path("in"), dir_.path("in.chk"), c.block_size), 0);
    const std::string image = read_file(dir_.path("in.chk"));
    EXPECT_EQ(image.size(), 14 + 4 * c.entries);
    EXPECT_EQ(image, checksum_image(data, c.block_size));
  }
}

TEST_F(ChecksumFileTest, ReplacesAnExistingFileAndRepeatsExactly) {
  write_file(dir_.path("in"), "abc");
  write_file(dir_.path("in.chk"), std::string(1000, 'x'));
  ASSERT_EQ(create(dir_.path("in"), dir_.path("in.chk"), 2), 0);
  const std::string first = read_file(dir_.path("in.chk"));
  EXPECT_EQ(first, checksum_image("abc", 2));
  ASSERT_EQ(create(dir_.path("in"), dir_.path("in.chk"), 2), 0);
  EXPECT_EQ(read_file(dir_.path("in.chk")), first);
}

TEST_F(ChecksumFileTest, MissingInputLeavesTheOutputAlone) {
  write_file(dir_.path("out"), "keep");
  EXPECT_EQ(create(dir_.path("none"), dir_.path("out"), 16), -1);
  EXPECT_EQ(err_, "Can't read from file " + dir_.path("none") + ": " +
                      std::string(std::strerror(ENOENT)) + "\n");
  EXPECT_EQ(read_file(dir_.path("out")), "keep");
}

TEST_F(ChecksumFileTest, UnwritableOutput) {
  write_file(dir_.path("in"), "abc");
  EXPECT_EQ(create(dir_.path("in"), dir_.path("no/such/dir"), 16), -1);
  EXPECT_EQ(err_, "Can't write to file " + dir_.path("no/such/dir") + ": " +
                      std::string(std::strerror(ENOENT)) + "\n");
}

TEST_F(ChecksumFileTest, BlockSizeZeroIsRefusedBeforeWriting) {
  write_file(dir_.path("in"), "abc");
  EXPECT_EQ(create(dir_.path("in"), dir_.path("in.chk"), 0), -1);
  EXPECT_EQ(err_, "Can't use blocks of 0 - Invalid argument\n");
  EXPECT_FALSE(file_exists(dir_.path("in.chk")));
}

TEST_F(ChecksumFileTest, OutputNamingTheInputIsRefused) {
  write_file(dir_.path("in"), "precious");
  std::filesystem::create_hard_link(dir_.path("in"), dir_.path("link"));
  for (const char* out : {"in", "link"}) {
    SCOPED_TRACE(out);
    EXPECT_EQ(run(dir_.path("in"), dir_.path(out), 4), -1);
    EXPECT_EQ(err_, "Input and output are the same file: " + dir_.path(out) + "\n");
    EXPECT_EQ(read_file(dir_.path("in")), "precious");
  }
}

TEST_F(ChecksumFileTest, WriteErrorIsReportedAndTheDeviceKept) {
  TALD_LINUX_ONLY("/dev/full");
  write_file(dir_.path("in"), std::string(100000, 'z'));
  EXPECT_EQ(run(dir_.path("in"), "/dev/full", 4), -1);
  EXPECT_EQ(err_, "Can't write to file /dev/full: " + std::string(std::strerror(ENOSPC)) + "\n");
  EXPECT_TRUE(file_exists("/dev/full"));
}

TEST_F(ChecksumFileTest, ReadErrorIsNotTheEndOfTheFile) {
  EXPECT_EQ(run(dir_.root(), dir_.path("dir.chk"), 16), -1);
  EXPECT_EQ(err_, "Can't read from file " + dir_.root() + ": " +
                      std::strerror(kReadDirectoryErrno) + "\n");
  EXPECT_FALSE(file_exists(dir_.path("dir.chk")));
}

// Memory does not follow the block size: a block larger than the address
// space allows is checksummed in pieces, from a file or from a pipe.
TEST_F(ChecksumFileTest, HugeBlocksNeedNoMemoryOfTheirSize) {
  TALD_POSIX_ONLY("an address-space limit and a pipe from the shell");
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  TALD_NOT_UNDER_QEMU("it ignores a guest's RLIMIT_AS");
  std::string data(5 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 40503u >> 9);
  write_file(dir_.path("in"), data);
  RunOptions limited;
  limited.address_space_limit = std::uint64_t{256} << 20;
  for (const char* how :
       {"\"$0\" \"$1\" -c$2 \"$3\"", "cat \"$1\" | \"$0\" /dev/stdin -c$2 \"$3\""}) {
    SCOPED_TRACE(how);
    const RunResult r = run_program(
        "/bin/sh", {"-c", how, TALD_BINARY, dir_.path("in"), "4000000000", dir_.path("in.chk")},
        limited);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir_.path("in.chk")) == checksum_image(data, 4000000000u));
  }
}

// Files in /proc report size 0 but have contents.
TEST_F(ChecksumFileTest, FileOfReportedSizeZeroIsStillRead) {
  TALD_LINUX_ONLY("/proc");
  ASSERT_EQ(create("/proc/self/maps", dir_.path("maps.chk"), 16), 0) << err_;
  const std::string image = read_file(dir_.path("maps.chk"));
  EXPECT_GT(image.size(), 14u);
  EXPECT_NE(image.substr(6, 4), le32(0));
}

// Pipes are read, not mapped: the same bytes give the same checksum file.
TEST_F(ChecksumFileTest, PipeInputGivesTheSameFile) {
  TALD_POSIX_ONLY("a pipe from the shell");
  std::string data(3500000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 40503u >> 7);
  write_file(dir_.path("data"), data);
  for (std::uint32_t block : {7u, 16384u, 3000000u}) {
    SCOPED_TRACE("block " + std::to_string(block));
    const RunResult r = run_program(
        "/bin/sh", {"-c", "cat \"$0\" | \"$1\" /dev/stdin -c$2 \"$3\"", dir_.path("data"),
                    TALD_BINARY, std::to_string(block), dir_.path("pipe.chk")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir_.path("pipe.chk")) == checksum_image(data, block));
  }
}

}  // namespace
}  // namespace tald::testing
