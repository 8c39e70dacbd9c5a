// An interrupted -c or -p leaves no output behind: a later step must never
// trust a checksum file or patch that was cut off. An interrupted -f needs no
// cleanup: applying the same patch again completes the repair.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "support/bytes.h"
#include "support/patch_image.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {
namespace {

class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }

  // Starts tald reading its input from a pipe, feeds it some bytes, waits
  // until the output exists, then sends sig while tald waits for more.
  int interrupt(const std::vector<std::string>& args, const std::string& output, int sig) {
    const pid_t pid = spawn_tald(args);
    const int fifo = ::open(fifo_.c_str(), O_WRONLY);  // blocks until tald opens it
    EXPECT_GE(fifo, 0);
    const std::string some(100000, 'x');
    EXPECT_EQ(::write(fifo, some.data(), some.size()), static_cast<ssize_t>(some.size()));
    for (int i = 0; i < 2000 && !file_exists(output); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(file_exists(output)) << "tald never created " << output;
    ::kill(pid, sig);
    const int status = wait_for(pid);
    ::close(fifo);
    return status;
  }

  TempDir dir_;
  const std::string fifo_ = dir_.path("fifo");
};

TEST_F(InterruptTest, ChecksumAndPatchOutputsAreRemoved) {
  write_file(dir_.path("chk"), checksum_image("abc", 4));
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    EXPECT_EQ(interrupt({fifo_, "-c", dir_.path("out.chk")}, dir_.path("out.chk"), sig), 128 + sig);
    EXPECT_FALSE(file_exists(dir_.path("out.chk")));

    EXPECT_EQ(interrupt({fifo_, "-p", dir_.path("chk"), dir_.path("out.patch")},
                        dir_.path("out.patch"), sig),
              128 + sig);
    EXPECT_FALSE(file_exists(dir_.path("out.patch")));
    ::unlink(fifo_.c_str());
  }
}

TEST_F(InterruptTest, ApplyingAPatchAgainGivesTheSameFile) {
  const std::string good = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string bad = "ABCDxFGHIJKLMNOPQRSTUVWXYZ0123";
  write_file(dir_.path("bad"), bad);
  write_file(dir_.path("good"), good);
  ASSERT_EQ(run_tald({dir_.path("bad"), "-c4"}).status, 0);
  ASSERT_EQ(
      run_tald({dir_.path("good"), "-p", dir_.path("bad.chk"), dir_.path("bad.patch")}).status, 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const RunResult r = run_tald({dir_.path("bad"), "-f"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir_.path("bad")), good);
  }
  // As if the first run had been stopped after its first packet: the
  // packets are written again, the cut is done again.
  write_file(dir_.path("bad"), "ABCDEFGH" + bad.substr(8));
  EXPECT_EQ(run_tald({dir_.path("bad"), "-f"}).status, 0);
  EXPECT_EQ(read_file(dir_.path("bad")), good);
}

}  // namespace
}  // namespace tald::testing
