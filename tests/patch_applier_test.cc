#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "patch/patch.h"
#include "support/bytes.h"
#include "support/patch_image.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {
namespace {

class PatchApplierTest : public ::testing::Test {
 protected:
  TempDir dir_;
  const std::string file_ = dir_.path("file");
  const std::string patch_ = dir_.path("patch");
};

// Hand-made patches applied through the binary, one row per situation.
TEST_F(PatchApplierTest, HandMadePatches) {
  const std::string ten = "0123456789";
  struct Case {
    const char* name;
    std::string file;  // empty optional: no file to repair
    bool file_exists;
    std::string patch;
    int status;
    std::string err;  // "%f" stands for the file's path, "%p" for the patch's
    std::string after;
  };
  const Case cases[] = {
      {"header only, longer file is cut", ten, true, patch_bytes(4, 4, {}), 0, "", "0123"},
      {"header only, equal file is kept", ten, true, patch_bytes(10, 4, {}), 0, "", ten},
      {"header only, file_size 0 empties", ten, true, patch_bytes(0, 4, {}), 0, "", ""},
      {"header only, shorter file is not lengthened", ten, true, patch_bytes(12, 4, {}), 255,
       "Patched file is too short: %f\n", ten},
      {"a packet in the middle", ten, true, patch_bytes(10, 4, {{4, 4, "abcd"}}), 0, "",
       "0123abcd89"},
      // The patch maker never leaves a gap: a patch that would is made for
      // another file, and is refused before it writes a byte.
      {"a packet beyond the end would leave a gap", "01", true,
       patch_bytes(8, 4, {{4, 4, "abcd"}}), 255, "Patched file is too short: %f\n", "01"},
      {"packets that never reach the good copy's size", "01", true,
       patch_bytes(12, 4, {{0, 4, "abcd"}}), 255, "Patched file is too short: %f\n", "01"},

      {"a packet right at the end lengthens without a gap", "0123", true,
       patch_bytes(8, 4, {{4, 4, "abcd"}}), 0, "", "0123abcd"},
      {"a zero-length packet writes nothing, even beyond the end", ten, true,
       patch_bytes(10, 4, {{100, 0, ""}, {0, 1, "x"}}), 0, "", "x123456789"},
      {"overlapping packets: the later one wins", ten, true,
       patch_bytes(10, 4, {{0, 4, "abcd"}, {2, 4, "WXYZ"}}), 0, "", "abWXYZ6789"},
      {"a packet of a partial block before another is not overrun", ten, true,
       patch_bytes(10, 4, {{0, 2, "ab"}, {8, 2, "yz"}}), 0, "", "ab234567yz"},
      {"block size 1 reads byte by byte", ten, true, patch_bytes(10, 1, {{3, 3, "xyz"}}), 0, "",
       "012xyz6789"},
      // A broken patch is found before the file is touched: what it would
      // write could not be taken back, and the file would not be repaired.
      {"ends 1 byte into an offset", ten, true, patch_bytes(10, 4, {{0, 1, "x"}}) + "\x01", 255,
       "Error reading patch: wrong PatchPacket size\n", ten},
      {"ends 2 bytes into an offset", ten, true, patch_bytes(10, 4, {{0, 1, "x"}}) + "\x01\x00",
       255, "Error reading patch: wrong PatchPacket size\n", ten},
      {"ends 3 bytes into an offset", ten, true,
       patch_bytes(10, 4, {{0, 1, "x"}}) + std::string(3, '\0'), 255,
       "Error reading patch: wrong PatchPacket size\n", ten},
      {"ends right after an offset", ten, true, patch_bytes(4, 4, {{0, 1, "x"}}) + le32(5), 255,
       "Error reading patch: wrong PatchPacket size\n", ten},
      {"ends inside a length", ten, true, patch_bytes(4, 4, {}) + le32(5) + "\x01", 255,
       "Error reading patch: wrong PatchPacket size\n", ten},
      {"ends inside the data", ten, true, patch_bytes(6, 4, {}) + le32(2) + le32(300) + "abc", 255,
       "Error reading patch: error in PatchPacket content\n", ten},
      {"a length with a high bit flipped runs past the end", ten, true,
       patch_bytes(10, 4, {{0, 4, "abcd"}}).substr(0, 18) + le32(4 | 1u << 20) + "abcd", 255,
       "Error reading patch: error in PatchPacket content\n", ten},
      {"a length with a low bit flipped leaves the packets out of step", ten, true,
       patch_bytes(10, 4, {{0, 4, "abcd"}, {8, 2, "yz"}}).substr(0, 18) + le32(5) + "abcd" +
           le32(8) + le32(2) + "yz",
       255, "Error reading patch: error in PatchPacket content\n", ten},
      {"a checksum file is not a patch", ten, true, checksum_image(ten, 4), 255,
       "Invalid patch file: %p\n", ten},
      {"an empty file is not a patch", ten, true, "", 255, "Invalid patch file: %p\n", ten},
      {"cut inside the header", ten, true, patch_bytes(4, 4, {}).substr(0, 13), 255,
       "Invalid patch file: %p\n", ten},
      {"block size 0", ten, true, patch_bytes(4, 0, {}), 255, "Invalid patch file: %p\n", ten},
      // The wide form, as written for files of 4 GiB and more, read at any size.
      {"wide: a packet in the middle", ten, true, wide_patch_bytes(10, 4, {{4, 4, "abcd"}}), 0,
       "", "0123abcd89"},
      {"wide: header only cuts", ten, true, wide_patch_bytes(4, 4, {}), 0, "", "0123"},
      {"wide: cut inside the header", ten, true, wide_patch_bytes(4, 4, {}).substr(0, 25), 255,
       "Invalid patch file: %p\n", ten},
      {"wide: block size 0", ten, true, wide_patch_bytes(4, 0, {}), 255,
       "Invalid patch file: %p\n", ten},
      {"wide: a wide checksum file is not a patch", ten, true,
       "TALC64" + le64(10) + le32(4) + std::string(12, '\0'), 255, "Invalid patch file: %p\n",
       ten},
      {"wide: ends inside a packet's offset", ten, true,
       wide_patch_bytes(10, 4, {{0, 1, "x"}}) + std::string(7, '\0'), 255,
       "Error reading patch: wrong PatchPacket size\n", ten},
      {"wide: ends inside a packet's length", ten, true,
       wide_patch_bytes(10, 4, {{0, 1, "x"}}) + le64(4) + std::string(7, '\0'), 255,
       "Error reading patch: wrong PatchPacket size\n", ten},
      {"wide: ends inside the data", ten, true,
       wide_patch_bytes(10, 4, {{4, 4, "abcd"}}).substr(0, 26 + 16 + 3), 255,
       "Error reading patch: error in PatchPacket content\n", ten},
      {"wide: fewer packets than the header says", ten, true,
       wide_patch_bytes(10, 4, {{4, 4, "abcd"}}, 2), 255,
       "Error reading patch: wrong number of PatchPackets\n", ten},
      {"wide: more packets than the header says", ten, true,
       wide_patch_bytes(10, 4, {{0, 4, "abcd"}, {8, 2, "yz"}}, 1), 255,
       "Error reading patch: wrong number of PatchPackets\n", ten},
      {"wide: a packet that ends past 2^63 - 1", ten, true,
       wide_patch_bytes(10, 4, {{(std::uint64_t{1} << 63) - 2, 4, "abcd"}}), 255,
       "Error reading patch: error in PatchPacket content\n", ten},
      {"wide: a packet whose end wraps around", ten, true,
       wide_patch_bytes(10, 4, {{~std::uint64_t{0} - 1, 4, "abcd"}}), 255,
       "Error reading patch: error in PatchPacket content\n", ten},
      {"invalid patch: the missing file goes unreported", "", false, "TALCHK", 255,
       "Invalid patch file: %p\n", ""},
      {"valid patch, missing file: not created", "", false, patch_bytes(4, 4, {}), 255,
       "Can't write to file %f: " + std::string(std::strerror(ENOENT)) + "\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(file_.c_str());
    if (c.file_exists) write_file(file_, c.file);
    write_file(patch_, c.patch);
    const RunResult r = run_tald({file_, "-f", patch_});
    std::string err = c.err;
    if (auto at = err.find("%f"); at != std::string::npos) err.replace(at, 2, file_);
    if (auto at = err.find("%p"); at != std::string::npos) err.replace(at, 2, patch_);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(file_exists(file_), c.file_exists);
    if (c.file_exists) {
      EXPECT_EQ(read_file(file_), c.after);
    }
  }
}

// A patch from a pipe cannot be checked before it is applied: it is written
// as it streams in, and a break in it still fails the run.
TEST_F(PatchApplierTest, PatchFromAPipe) {
  TALD_POSIX_ONLY("a pipe from the shell");
  const std::string ten = "0123456789";
  struct Case {
    const char* name;
    std::string patch;
    int status;
    std::string err;
    std::string after;
  };
  const Case cases[] = {
      {"whole", patch_bytes(10, 4, {{4, 4, "abcd"}}), 0, "", "0123abcd89"},
      {"ends 2 bytes into an offset", patch_bytes(10, 4, {{0, 1, "x"}}) + "\x01\x00", 255,
       "Error reading patch: wrong PatchPacket size\n", "x123456789"},
      {"ends inside the data", patch_bytes(6, 4, {}) + le32(2) + le32(300) + "abc", 255,
       "Error reading patch: error in PatchPacket content\n", "01abc5"},
      {"wide, fewer packets than it says", wide_patch_bytes(10, 4, {{4, 4, "abcd"}}, 2), 255,
       "Error reading patch: wrong number of PatchPackets\n", "0123abcd89"},
      {"wide, more packets than it says: the extra one is not applied",
       wide_patch_bytes(10, 4, {{0, 4, "abcd"}, {8, 2, "yz"}}, 1), 255,
       "Error reading patch: wrong number of PatchPackets\n", "abcd456789"},
      {"wide, a packet past 2^63 - 1 is not applied",
       wide_patch_bytes(10, 4, {{0, 1, "x"}, {std::uint64_t{1} << 63, 1, "y"}}), 255,
       "Error reading patch: error in PatchPacket content\n", "x123456789"},
      // Known from the header before a byte is written.
      {"a good copy longer than the file is written, then refused",
       patch_bytes(12, 4, {{0, 4, "abcd"}}), 255, "Patched file is too short: %f\n",
       "abcd456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file_, ten);
    write_file(patch_, c.patch);
    const RunResult r = run_program(
        "/bin/sh", {"-c", "cat \"$2\" | \"$0\" \"$1\" -f /dev/stdin", TALD_BINARY, file_, patch_});
    std::string err = c.err;
    if (auto at = err.find("%f"); at != std::string::npos) err.replace(at, 2, file_);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(read_file(file_), c.after);
  }
}

TEST_F(PatchApplierTest, MissingPatch) {
  write_file(file_, "abc");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(apply_patch_file(file_.c_str(), patch_.c_str()), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Can't reado from file " + patch_ + ": " + std::string(std::strerror(ENOENT)) + "\n");
  EXPECT_EQ(read_file(file_), "abc");
}

// Only a regular file or a block device has places to write a packet at: a
// character device or a FIFO would swallow the repair, or part of it, and
// report success. It is refused before a byte is written.
TEST_F(PatchApplierTest, TargetWithNoPlacesIsRefused) {
  std::vector<std::string> targets = {kNullDevice};
#ifndef _WIN32
  const std::string fifo = dir_.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  targets.push_back(fifo);
  targets.push_back("/dev/zero");
#endif
  for (const std::string& target : targets) {
    for (const std::string& patch :
         {patch_bytes(100, 4, {{0, 4, "abcd"}}), patch_bytes(100, 4, {})}) {
      SCOPED_TRACE(target + (patch.size() > 14 ? ", a packet" : ", header only"));
      write_file(patch_, patch);
      const RunResult r = run_tald({target, "-f", patch_});
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.err, "Can't write to file " + target + ": " + std::strerror(ESPIPE) + "\n");
    }
  }
}

TEST_F(PatchApplierTest, PatchThatIsTheFileItselfIsRefused) {
  const std::string image = patch_bytes(4, 4, {{0, 4, "abcd"}});
  write_file(patch_, image);
  std::filesystem::create_hard_link(patch_, file_);
  const RunResult r = run_tald({file_, "-f", patch_});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Input and output are the same file: " + file_ + "\n");
  EXPECT_EQ(read_file(patch_), image);
}

// A write that fails (here past a file size limit, as for a full disk)
// stops the repair. Once a byte has landed the file is partly repaired, and
// a second line says that running -f again finishes it, which it does.
TEST_F(PatchApplierTest, WriteErrorStopsTheRepair) {
  TALD_POSIX_ONLY("a file size limit");
  const std::string too_large = "Can't write to file " + file_ + ": " + std::strerror(EFBIG) + "\n";
  const std::string partly = "File partly repaired, run -f again to finish: " + file_ + "\n";
  const std::string at_limit(4096, 'a');
  struct Case {
    const char* name;
    std::string before;
    std::string patch;
    std::string err;
    std::string after;  // the failed run's
    std::string good;   // what a rerun makes of it
  };
  const Case cases[] = {
      // The packet before the failure landed, and the failing one up to the
      // limit; none after it did.
      {"after a first packet", std::string(100, 'a'),
       patch_bytes(4100, 4, {{0, 4, "bbbb"}, {100, 4000, std::string(4000, 'c')}, {40, 4, "dddd"}}),
       too_large + partly, "bbbb" + std::string(96, 'a') + std::string(3996, 'c'),
       "bbbb" + std::string(36, 'a') + "dddd" + std::string(56, 'a') + std::string(4000, 'c')},
      {"at the first write, nothing written", at_limit, patch_bytes(4100, 4, {{4096, 4, "cccc"}}),
       too_large, at_limit, at_limit + "cccc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file_, c.before);
    write_file(patch_, c.patch);
    RunOptions limited;
    limited.file_size_limit = 4096;
    RunResult r = run_tald({file_, "-f", patch_}, limited);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(file_), c.after);
    r = run_tald({file_, "-f", patch_});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file_), c.good);
  }
}

}  // namespace
}  // namespace tald::testing
