// Inputs whose size is known only at their end, just below and just past
// 4 GiB, streamed through a pipe: each output takes the form of its final
// size, byte for byte the one that a file of the same bytes gives. Every
// stream is 4 GiB of zeros, so the reading takes seconds, not minutes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "support/bytes.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {
namespace {

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

void make_sparse(const std::string& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

// tald with the first `size` zero bytes of /dev/zero on its standard input.
RunResult with_zeros(std::uint64_t size, const std::string& rest) {
  return run_program("/bin/sh", {"-c", "head -c \"$1\" /dev/zero | \"$0\" /dev/stdin " + rest,
                                 TALD_BINARY, std::to_string(size)});
}

TEST(Stream4GiBTest, FormOfTheFinalSize) {
  TempDir dir;
  const std::string file = dir.path("zeros");
  for (const std::uint64_t size : {k4GiB - 1, k4GiB + 1}) {
    SCOPED_TRACE("size " + std::to_string(size));
    make_sparse(file, size);
    if (HasFatalFailure()) return;
    // -c: the same checksum file as from the file.
    ASSERT_EQ(run_tald({file, "-c", dir.path("file.chk")}).status, 0);
    RunResult r = with_zeros(size, "-c " + dir.path("stream.chk"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string chk = read_file(dir.path("stream.chk"));
    EXPECT_EQ(chk.substr(0, 6), size < k4GiB ? "TALCHK" : "TALC64");
    EXPECT_TRUE(chk == read_file(dir.path("file.chk")));

    // -p: a damaged copy with blocks changed far before 4 GiB and in a run
    // across it, so that a patch that turns wide midway has packets written
    // and one open; the same patch as from the file.
    std::string damaged = chk;
    const std::size_t header = size < k4GiB ? 14 : 18;
    for (const std::size_t block : {10u, 20u, 100000u, 262142u, 262143u, 262144u}) {
      const std::size_t at = header + 4 * block;
      if (at < damaged.size()) damaged.replace(at, 4, le32(0x12345678));
    }
    write_file(dir.path("damaged.chk"), damaged);
    ASSERT_EQ(run_tald({file, "-p", dir.path("damaged.chk"), dir.path("file.patch")}).status, 0);
    r = with_zeros(size, "-p " + dir.path("damaged.chk") + " " + dir.path("stream.patch"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string patch = read_file(dir.path("stream.patch"));
    EXPECT_EQ(patch.substr(0, 6), size < k4GiB ? "TALPTH" : "TALP64");
    EXPECT_TRUE(patch == read_file(dir.path("file.patch")));
  }
}

}  // namespace
}  // namespace tald::testing
