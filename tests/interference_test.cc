// Other processes at work on the same files: two runs writing one name, and
// an input cut short or lengthened while it is read. FIFOs hold each run at
// a known point, so that the other process acts while it is under way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <random>
#include <string>
#include <thread>

#include "support/bytes.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {
namespace {

// qemu-user (7.2) hands a big-endian guest the address of a SIGBUS with its
// two 32-bit halves swapped, so tald cannot tell that the fault lay in its
// mapping and dies of it. A kernel gives the address, or on s390x its page.
constexpr bool kFaultAddressGarbled = kUnderQemu && std::endian::native == std::endian::big;
constexpr char kFaultAddressGarbledReason[] =
    "skipped under qemu-user: it swaps the 32-bit halves of a big-endian guest's SIGBUS address";

class InterferenceTest : public ::testing::Test {
 protected:
  void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }

  int open_fifo(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags);  // blocks until tald opens the other end
    EXPECT_GE(fd, 0) << path;
    return fd;
  }

  // With reader_may_leave, a reader that has gone (EPIPE) ends the writing.
  static void put(int fd, const std::string& bytes, bool reader_may_leave = false) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EPIPE && reader_may_leave) return;
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }

  void wait_for_temp_files(std::size_t count) {
    for (int i = 0; i < 2000 && temp_files(dir_.root()).size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(temp_files(dir_.root()).size(), count);
  }

  TempDir dir_;
  std::mt19937 rng_{77};
};

// Each run writes a file of its own and renames it whole: the name ends up
// holding one run's patch, never a mix of both.
TEST_F(InterferenceTest, TwoRunsWritingOnePatch) {
  const std::string bad = random_bytes(rng_, 300000);
  std::string good[2] = {bad, bad};
  good[0][1000] ^= 1;
  good[1][200000] ^= 1;
  write_file(dir_.path("chk"), checksum_image(bad, 4096));
  std::string expected[2];
  for (int i = 0; i < 2; ++i) {
    write_file(dir_.path("good"), good[i]);
    const std::string patch = dir_.path("expected" + std::to_string(i));
    ASSERT_EQ(run_tald({dir_.path("good"), "-p", dir_.path("chk"), patch}).status, 0);
    expected[i] = read_file(patch);
  }
  ASSERT_NE(expected[0], expected[1]);

  pid_t pids[2];
  int fifos[2];
  for (int i = 0; i < 2; ++i) {
    const std::string fifo = dir_.path("fifo" + std::to_string(i));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pids[i] = spawn_tald({fifo, "-p", dir_.path("chk"), dir_.path("out.patch")});
    fifos[i] = open_fifo(fifo, O_WRONLY);
    put(fifos[i], good[i].substr(0, 150000));
  }
  wait_for_temp_files(2);  // both under way at once
  for (int i = 0; i < 2; ++i) {
    put(fifos[i], good[i].substr(150000));
    ::close(fifos[i]);
  }
  for (const pid_t pid : pids) EXPECT_EQ(wait_for(pid), 0);
  const std::string result = read_file(dir_.path("out.patch"));
  EXPECT_TRUE(result == expected[0] || result == expected[1]);
  EXPECT_EQ(temp_files(dir_.root()), std::vector<std::string>{});
}

// The blocks read would not belong to one version of the file: the run
// fails as a read failure, naming the input, and leaves no output.
TEST_F(InterferenceTest, GoodCopyChangedUnderAPatch) {
  const std::string good = random_bytes(rng_, 8 << 20);
  const std::string good_path = dir_.path("good");
  const std::string fifo = dir_.path("chk");
  const std::string patch = dir_.path("out.patch");
  const std::string header = "TALCHK" + le32(static_cast<std::uint32_t>(good.size())) + le32(16384);
  struct Change {
    const char* name;
    void (*apply)(const std::string& path);
    bool faults;  // reading the mapping raises SIGBUS
  };
  const Change changes[] = {
      {"cut short", [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), 100000), 0); },
       true},
      {"lengthened",
       [](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), (8 << 20) + 5000), 0); },
       false},
  };
  for (const Change& change : changes) {
    if (change.faults && kFaultAddressGarbled) continue;
    SCOPED_TRACE(change.name);
    write_file(good_path, good);
    write_file(patch, "earlier");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = spawn_tald({good_path, "-p", fifo, patch}, dir_.path("err"));
    // The checksum list comes from the FIFO: tald compares ten blocks, then
    // waits for the eleventh checksum while the file changes.
    const int fd = open_fifo(fifo, O_WRONLY);
    put(fd, header + std::string(40, '\0'));
    wait_for_temp_files(1);
    change.apply(good_path);
    // A slow run (under an emulator) may still be at the first ten blocks,
    // meet the cut there and leave before it reads these.
    put(fd, std::string(4 * 600, '\0'), true);
    ::close(fd);
    ::unlink(fifo.c_str());
    EXPECT_EQ(wait_for(pid), 255);
    EXPECT_EQ(read_file(dir_.path("err")),
              "Can't read from file " + good_path + ": File changed while it was read\n");
    EXPECT_EQ(read_file(patch), "earlier");
    EXPECT_EQ(temp_files(dir_.root()), std::vector<std::string>{});
  }
  if (kFaultAddressGarbled) GTEST_SKIP() << kFaultAddressGarbledReason << " (the cut-short case)";
}

// A patch that another process shortens or lengthens while -f applies it:
// whatever was read no longer belongs to one version of it. The run is
// stopped once its first bytes reach the file, and the patch changed then.
TEST_F(InterferenceTest, PatchChangedUnderARepair) {
  if (kFaultAddressGarbled) GTEST_SKIP() << kFaultAddressGarbledReason;
  constexpr std::uint32_t kSize = 256u << 20;
  const std::string patch = dir_.path("in.patch");
  const std::string target = dir_.path("target");
  struct Change {
    const char* name;
    off_t length;
  };
  const Change changes[] = {{"shortened", 100000}, {"lengthened", off_t{kSize} + 5000}};
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // One packet of zeros over the whole file: the patch is made by cutting.
    write_file(patch, "TALPTH" + le32(kSize) + le32(4096) + le32(0) + le32(kSize));
    ASSERT_EQ(::truncate(patch.c_str(), 22 + off_t{kSize}), 0);
    write_file(target, "");
    const pid_t pid = spawn_tald({target, "-f", patch}, dir_.path("err"));
    bool caught = false;
    for (int i = 0; i < 20000 && !caught; ++i) {
      ::kill(pid, SIGSTOP);
      struct stat st {};
      ASSERT_EQ(::stat(target.c_str(), &st), 0);
      if (st.st_size > 0 && st.st_size < off_t{kSize}) {
        ASSERT_EQ(::truncate(patch.c_str(), change.length), 0);
        caught = true;
      }
      ::kill(pid, SIGCONT);
      if (!caught) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const int status = wait_for(pid);
    if (!caught) GTEST_SKIP() << "the repair ended before it could be stopped in its course";
    EXPECT_EQ(status, 255);
    EXPECT_EQ(read_file(dir_.path("err")),
              "Can't read from file " + patch + ": File changed while it was read\n");
  }
}

// Cut short under the mapping: a message of tald's own, not "Bus error".
TEST_F(InterferenceTest, InputCutShortUnderAChecksum) {
  if (kFaultAddressGarbled) GTEST_SKIP() << kFaultAddressGarbledReason;
  const std::string in = dir_.path("in");
  const std::string fifo = dir_.path("out");
  write_file(in, random_bytes(rng_, 8 << 20));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Blocks of 16 bytes make 2 MiB of checksums: far more than the FIFO
  // holds, so tald waits to write while the input is cut.
  const pid_t pid = spawn_tald({in, "-c16", fifo}, dir_.path("err"));
  const int fd = open_fifo(fifo, O_RDONLY);
  char first[4096];
  ASSERT_GT(::read(fd, first, sizeof first), 0);
  ASSERT_EQ(::truncate(in.c_str(), 0), 0);
  while (::read(fd, first, sizeof first) > 0) {
  }
  ::close(fd);
  EXPECT_EQ(wait_for(pid), 255);
  EXPECT_EQ(read_file(dir_.path("err")),
            "Can't read from file " + in + ": File changed while it was read\n");
}

}  // namespace
}  // namespace tald::testing
