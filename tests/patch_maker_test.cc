/*
 * Checks the patch maker by writing a good copy and the checksum image of a damaged copy into a
 * temporary directory, then either calling create_patch_file through the fixture's make or running
 * the built binary with -p. Each patch made is decoded with parse_patch, checked against the
 * format's rules with broken_rule, and applied to the damaged copy with apply_reference, which
 * must give back the good copy. err_ holds only what the last make_from_files call printed, so it
 * is read after that call. Failure tests also require that a file already at the patch's name
 * keeps its bytes and that no temporary files remain.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "patch/patch.h"
#include "support/bytes.h"
#include "support/patch_image.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {
namespace {

// n bytes in which no two blocks of any small size are alike.
std::string distinct_bytes(std::size_t n, unsigned seed = 1) {
  // A fixed seed makes the string repeatable: the same n and seed give the same bytes, so a
  // failing case can be rebuilt exactly, and the everything-differs case gets its two unrelated
  // copies from seeds 1 and 2.
  std::mt19937 rng(seed);
  return random_bytes(rng, n);
}

std::string flip(std::string s, std::size_t pos) {
  // XOR with a nonzero constant always changes the byte, so one flip always makes the copies
  // differ there; pos must be below s.size().
  s[pos] = static_cast<char>(s[pos] ^ 0x5A);
  return s;
}

class PatchMakerTest : public ::testing::Test {
 protected:
  // Writes the checksum file of damaged and makes a patch from good.
  int make(const std::string& good, const std::string& damaged, std::uint32_t block_size) {
    // The patch is then derived only from these two files, so damaged itself is never written.
    write_file(dir_.path("good"), good);
    write_file(dir_.path("chk"), checksum_image(damaged, block_size));
    return make_from_files();
  }

  int make_from_files() {
    ::testing::internal::CaptureStderr();
    // stderr is captured around this call alone; the result is 0 when a patch was written and -1
    // on the refusals and failures these tests provoke.
    const int result = create_patch_file(good_.c_str(), chk_.c_str(), patch_.c_str());
    err_ = ::testing::internal::GetCapturedStderr();
    return result;
  }

  // dir_ must be declared before the path members: members are initialized in declaration order,
  // and those initializers call dir_.path.
  TempDir dir_;
  const std::string good_ = dir_.path("good");
  const std::string chk_ = dir_.path("chk");
  const std::string patch_ = dir_.path("patch");
  std::string err_;
};

// Blocks of 4 over good give ABCD, EFGH, IJKL, MN; damaged differs in EFGH and has no checksum for
// MN.
TEST_F(PatchMakerTest, FormatExampleByteForByte) {
  const std::string good = "ABCDEFGHIJKLMN";
  const std::string damaged = "ABCDEFxHIJKL";
  ASSERT_EQ(make(good, damaged, 4), 0);
  // Worked out: the 6-byte magic, file size 14 (0x0E), block size 4, then packet offset 4 length 4
  // "EFGH" and packet offset 12 length 2 "MN", for 6 + 8 + 12 + 10 = 36 bytes.
  EXPECT_EQ(read_file(patch_), std::string("TALPTH\x0E\0\0\0\x04\0\0\0"
                                           "\x04\0\0\0\x04\0\0\0EFGH"
                                           "\x0C\0\0\0\x02\0\0\0MN",
                                           36));
  EXPECT_EQ(err_, "");
}

// Both members take the block size, so each situation is rebuilt and checked at every block size
// in the loop below.
struct Case {
  const char* name;
  // Good and damaged copies for a block size b.
  std::function<std::pair<std::string, std::string>(std::size_t b)> copies;
  // Expected packets as (offset, length) in bytes, for block size b and good size s.
  std::function<std::vector<std::pair<std::size_t, std::size_t>>(std::size_t b, std::size_t s)>
      packets;
};

const Case kCases[] = {
    {"middle block changed",
     [](std::size_t b) {
       const std::string g = distinct_bytes(4 * b);
       // Byte b + 1 lies in block 1, so exactly the packet (b, b) is expected.
       return std::pair(g, flip(g, b + 1));
     },
     [](std::size_t b, std::size_t) {
       return std::vector<std::pair<std::size_t, std::size_t>>{{b, b}};
     }},
    {"short last block changed",
     [](std::size_t b) {
       const std::string g = distinct_bytes(3 * b + 2);
       // Good ends in a 2-byte block starting at 3b, and byte 3b + 1 is inside it, so the packet
       // is that short block alone.
       return std::pair(g, flip(g, 3 * b + 1));
     },
     [](std::size_t b, std::size_t) {
       return std::vector<std::pair<std::size_t, std::size_t>>{{3 * b, 2}};
     }},
    {"adjacent blocks merge",
     [](std::size_t b) {
       const std::string g = distinct_bytes(5 * b);
       // Byte b opens block 1 and byte 3b - 1 closes block 2; the two damaged blocks touch and
       // must come out as one packet (b, 2b).
       return std::pair(g, flip(flip(g, b), 3 * b - 1));
     },
     [](std::size_t b, std::size_t) {
       return std::vector<std::pair<std::size_t, std::size_t>>{{b, 2 * b}};
     }},
    {"one unchanged block apart",
     [](std::size_t b) {
       const std::string g = distinct_bytes(5 * b);
       // Blocks 0 and 2 are damaged with untouched block 1 between them, so two separate packets
       // are expected.
       return std::pair(g, flip(flip(g, 0), 2 * b));
     },
     [](std::size_t b, std::size_t) {
       return std::vector<std::pair<std::size_t, std::size_t>>{{0, b}, {2 * b, b}};
     }},
    {"damaged cut at a block boundary",
     [](std::size_t b) {
       const std::string g = distinct_bytes(4 * b + 1);
       // The checksum file has no entries from 2b on, so everything from there to the end, 2b + 1
       // bytes, travels in one packet.
       return std::pair(g, g.substr(0, 2 * b));
     },
     [](std::size_t b, std::size_t s) {
       return std::vector<std::pair<std::size_t, std::size_t>>{{2 * b, s - 2 * b}};
     }},
    {"damaged cut inside a block",
     [](std::size_t b) {
       const std::string g = distinct_bytes(4 * b);
       // Damaged block 2 is a single byte, which does not match good's full block 2, so the packet
       // starts at 2b and runs to the end.
       return std::pair(g, g.substr(0, 2 * b + 1));
     },
     [](std::size_t b, std::size_t s) {
       return std::vector<std::pair<std::size_t, std::size_t>>{{2 * b, s - 2 * b}};
     }},
    {"good is damaged cut at a block boundary: header only",
     [](std::size_t b) {
       const std::string d = distinct_bytes(5 * b);
       // Every good block matches damaged at its position; the header's file size alone cuts
       // damaged to 3b, so no packet is needed.
       return std::pair(d.substr(0, 3 * b), d);
     },
     [](std::size_t, std::size_t) { return std::vector<std::pair<std::size_t, std::size_t>>{}; }},
    {"damaged longer, good ends in a short block",
     [](std::size_t b) {
       const std::string d = distinct_bytes(5 * b);
       // Good's last block is 1 byte while damaged's block 3 is a full b bytes, so that one byte
       // is sent.
       return std::pair(d.substr(0, 3 * b + 1), d);
     },
     [](std::size_t b, std::size_t) {
       return std::vector<std::pair<std::size_t, std::size_t>>{{3 * b, 1}};
     }},
    {"missing middle block",
     [](std::size_t b) {
       const std::string g = distinct_bytes(5 * b);
       // Dropping block 1 shifts every later block down by b; the single expected packet from b to
       // the end shows blocks are matched only at their own position.
       return std::pair(g, g.substr(0, b) + g.substr(2 * b));
     },
     [](std::size_t b, std::size_t s) {
       return std::vector<std::pair<std::size_t, std::size_t>>{{b, s - b}};
     }},
    {"run reaches the good end while checksums remain",
     [](std::size_t b) {
       const std::string d = distinct_bytes(6 * b);
       // Damaged has checksums for six blocks but good stops after three; only block 2, flipped at
       // 2b, is sent.
       return std::pair(flip(d.substr(0, 3 * b), 2 * b), d);
     },
     [](std::size_t b, std::size_t) {
       return std::vector<std::pair<std::size_t, std::size_t>>{{2 * b, b}};
     }},
    {"empty good copy, damaged not empty",
     [](std::size_t b) { return std::pair(std::string(), distinct_bytes(b + 3)); },
     [](std::size_t, std::size_t) { return std::vector<std::pair<std::size_t, std::size_t>>{}; }},
    {"everything differs",
     [](std::size_t b) {
       // Two seeds make every block differ, and adjacent packets merge, so one packet covers the
       // whole good copy.
       return std::pair(distinct_bytes(3 * b + 3, 1), distinct_bytes(3 * b + 3, 2));
     },
     [](std::size_t, std::size_t s) {
       return std::vector<std::pair<std::size_t, std::size_t>>{{0, s}};
     }},
};

TEST_F(PatchMakerTest, PacketsForEachSituation) {
  for (const Case& c : kCases) {
    // The sizes mix powers of two with 5 and 100, so short last blocks of several lengths appear.
    for (std::size_t b : {4, 5, 16, 64, 100}) {
      SCOPED_TRACE(std::string(c.name) + ", block size " + std::to_string(b));
      const auto [good, damaged] = c.copies(b);
      ASSERT_EQ(make(good, damaged, static_cast<std::uint32_t>(b)), 0) << err_;
      const auto patch = parse_patch(read_file(patch_));
      ASSERT_TRUE(patch.has_value());
      EXPECT_EQ(patch->file_size, good.size());
      EXPECT_EQ(patch->block_size, b);
      std::vector<Packet> expected;
      for (auto [offset, length] : c.packets(b, good.size())) {
        // Offsets and lengths are narrowed to 32 bits, matching the narrow form's fields, and each
        // packet's data is good's bytes at that place.
        expected.push_back({static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length),
                            good.substr(offset, length)});
      }
      EXPECT_EQ(patch->packets, expected);
      // An empty string from broken_rule means the patch keeps every rule of the format.
      EXPECT_EQ(broken_rule(*patch), "");
      EXPECT_EQ(apply_reference(damaged, *patch), good);
    }
  }
}

// Small blocks are checksummed many at a time: equal and differing blocks
// on both sides of where one batch ends and the next begins, and a short
// last one.
TEST_F(PatchMakerTest, ManySmallBlocks) {
  constexpr std::size_t kBlock = 64;
  const std::string good = distinct_bytes(3000 * kBlock + 7);
  // Blocks 1025 and 1026 touch and must merge; block 3000 is the 7-byte last block, and byte 3 of
  // it, 192003, is still inside it.
  const std::size_t differing[] = {0, 1022, 1025, 1026, 2047, 3000};
  std::string damaged = good;
  std::vector<Packet> expected;
  for (std::size_t block : differing) {
    damaged = flip(damaged, block * kBlock + 3);
    const std::string bytes = good.substr(block * kBlock, kBlock);
    // A block that starts where the previous packet ends extends that packet, as the maker merges
    // touching damaged blocks.
    if (!expected.empty() && expected.back().offset + expected.back().length == block * kBlock) {
      expected.back().length += bytes.size();
      expected.back().data += bytes;
    } else {
      expected.push_back({block * kBlock, bytes.size(), bytes});
    }
  }
  ASSERT_EQ(make(good, damaged, kBlock), 0) << err_;
  const auto patch = parse_patch(read_file(patch_));
  ASSERT_TRUE(patch.has_value());
  EXPECT_EQ(patch->packets, expected);
}

// No patch is made, and whatever stood at the patch's name stays as it was.
TEST_F(PatchMakerTest, IdenticalCopiesLeaveThePatchNameAlone) {
  struct Identical {
    const char* name;
    std::string data;
    bool earlier_patch;
  };
  for (const Identical& c :
       {Identical{"blocks and a short one", distinct_bytes(22), true}, Identical{"empty", "", true},
        Identical{"no earlier file", "x", false}}) {
    SCOPED_TRACE(c.name);
    ::unlink(patch_.c_str());
    if (c.earlier_patch) write_file(patch_, "old patch");
    // Identical copies, even two empty ones, return -1 rather than writing a header-only patch.
    EXPECT_EQ(make(c.data, c.data, 4), -1);
    EXPECT_EQ(err_, "The files are identical, no patch created.\n");
    EXPECT_EQ(file_exists(patch_), c.earlier_patch);
    if (c.earlier_patch) {
      EXPECT_EQ(read_file(patch_), "old patch");
    }
    // The refusal must not leave a temporary file behind in the directory.
    EXPECT_EQ(temp_files(dir_.root()), std::vector<std::string>{});
  }
}

TEST_F(PatchMakerTest, IdenticalCopiesNeverRemoveADevice) {
  const std::string data = distinct_bytes(10);
  write_file(good_, data);
  write_file(chk_, checksum_image(data, 4));
  // The null device is given as the patch name; the refusal must not remove it.
  const RunResult r = run_tald({good_, "-p", chk_, kNullDevice});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "The files are identical, no patch created.\n");
#ifndef _WIN32
  EXPECT_TRUE(file_exists(kNullDevice));
#endif
}

TEST_F(PatchMakerTest, BadChecksumFilesLeaveAnExistingPatch) {
  const std::string good = distinct_bytes(10);
  const std::string valid = checksum_image(good, 4);
  struct Bad {
    const char* name;
    std::string image;
  };
  const Bad cases[] = {
      {"empty", ""},
      {"cut in the magic", "TALCH"},
      {"cut in the header", valid.substr(0, 13)},
      {"another magic", "TALPTH" + valid.substr(6)},
      {"block size 0", valid.substr(0, 10) + le32(0) + valid.substr(14)},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(good_, good);
    write_file(chk_, c.image);
    write_file(patch_, "old patch");
    EXPECT_EQ(make_from_files(), -1);
    EXPECT_EQ(err_, "Invalid checksum file: " + chk_ + "\n");
    EXPECT_EQ(read_file(patch_), "old patch");
  }
}

TEST_F(PatchMakerTest, FailuresThroughTheBinary) {
  const std::string good = distinct_bytes(100);
  write_file(good_, good);
  write_file(chk_, checksum_image(flip(good, 50), 16));
  // Hard links give the input files a second name, so the same-file check must compare the files
  // themselves, not their paths.
  std::filesystem::create_hard_link(good_, dir_.path("good-link"));
  std::filesystem::create_hard_link(chk_, dir_.path("chk-link"));

  struct Failure {
    std::vector<std::string> args;
    std::string err;
    std::string untouched;  // a file that must keep its bytes
  };
  std::vector<Failure> cases = {
      {{dir_.path("none"), "-p", chk_, patch_},
       "Can't read from file " + dir_.path("none") + ": " + std::string(std::strerror(ENOENT)) +
           "\n",
       ""},
      {{good_, "-p", dir_.path("none"), patch_},
       "Can't read from file " + dir_.path("none") + ": " + std::string(std::strerror(ENOENT)) +
           "\n",
       ""},
      {{good_, "-p", chk_, dir_.path("no/dir")},
       "Can't open file " + dir_.path("no/dir") + ": " + std::string(std::strerror(ENOENT)) + "\n",
       ""},
      {{good_, "-p", chk_, dir_.path("good-link")},
       "Input and output are the same file: " + dir_.path("good-link") + "\n",
       good_},
      {{good_, "-p", chk_, dir_.path("chk-link")},
       "Input and output are the same file: " + dir_.path("chk-link") + "\n",
       chk_},
      {{dir_.root(), "-p", chk_, patch_},
       "Can't read from file " + dir_.root() + ": " + std::strerror(kReadDirectoryErrno) + "\n",
       ""},
      {{good_, "-p", dir_.root(), patch_},
       "Can't read from file " + dir_.root() + ": " + std::strerror(kReadDirectoryErrno) + "\n",
       ""},
  };
  // Writes to /dev/full fail with ENOSPC, which is only available on Linux.
  if (kLinuxExtras) {
    cases.push_back({{good_, "-p", chk_, "/dev/full"},
                     "Can't write to file /dev/full: " + std::string(std::strerror(ENOSPC)) + "\n",
                     ""});
  }
  for (const Failure& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    write_file(patch_, "old patch");
    // The linked file's bytes are taken before the run so the run can be shown to leave them as
    // they were.
    const std::string before = c.untouched.empty() ? "" : read_file(c.untouched);
    const RunResult r = run_tald(c.args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, c.err);
    // Whatever the failure, the earlier file at patch_ keeps its bytes.
    EXPECT_EQ(read_file(patch_), "old patch");
    EXPECT_EQ(temp_files(dir_.root()), std::vector<std::string>{});
    if (!c.untouched.empty()) {
      EXPECT_EQ(read_file(c.untouched), before);
    }
  }
}

// A block is written only after its checksum was compared, so from a pipe
// it must be held whole: memory follows the block size there and nowhere
// else. A block that does not fit is reported, and leaves no patch.
TEST_F(PatchMakerTest, HugeBlocksUnderAnAddressSpaceLimit) {
  TALD_POSIX_ONLY("an address-space limit and a pipe from the shell");
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  TALD_NOT_UNDER_QEMU("it ignores a guest's RLIMIT_AS");
  // One block of 4000000000 bytes covers the whole 5 MiB good copy, so the flip at byte 100 makes
  // the single packet carry all of it at offset 0.
  constexpr std::uint32_t kBlock = 4000000000u;
  RunOptions limited;
  limited.address_space_limit = std::uint64_t{256} << 20;
  const std::string good = distinct_bytes(5 << 20);
  write_file(good_, good);
  write_file(chk_, checksum_image(flip(good, 100), kBlock));
  const std::string expected =
      "TALPTH" + le32(5 << 20) + le32(kBlock) + le32(0) + le32(5 << 20) + good;
  // From a file and from a pipe alike, the held block is only as large as the 5 MiB input, which
  // fits under the 256 MiB limit.
  for (const char* how :
       {"\"$0\" \"$1\" -p \"$2\" \"$3\"", "cat \"$1\" | \"$0\" /dev/stdin -p \"$2\" \"$3\""}) {
    SCOPED_TRACE(how);
    ::unlink(patch_.c_str());
    const RunResult r =
        run_program("/bin/sh", {"-c", how, TALD_BINARY, good_, chk_, patch_}, limited);
    ASSERT_EQ(r.status, 0) << r.err;
    // EXPECT_TRUE on == keeps a failure from printing two 5 MiB strings.
    EXPECT_TRUE(read_file(patch_) == expected);
  }

  write_file(patch_, "old patch");
  // 300000000 bytes through a pipe form a block larger than the 256 MiB limit, so holding it must
  // fail with ENOMEM.
  const RunResult r =
      run_program("/bin/sh",
                  {"-c", "head -c 300000000 /dev/zero | \"$0\" /dev/stdin -p \"$1\" \"$2\"",
                   TALD_BINARY, chk_, patch_},
                  limited);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Can't use blocks of 4000000000 - " + std::string(std::strerror(ENOMEM)) + "\n");
  EXPECT_EQ(read_file(patch_), "old patch");
  EXPECT_EQ(temp_files(dir_.root()), std::vector<std::string>{});
}

// Past a file size limit the write fails and the partial patch is removed,
// rather than the process being killed with the patch left behind.
TEST_F(PatchMakerTest, FileSizeLimitIsAWriteError) {
  TALD_POSIX_ONLY("a file size limit");
  write_file(good_, distinct_bytes(100000, 1));
  write_file(chk_, checksum_image(distinct_bytes(100000, 2), 16384));
  write_file(patch_, "old patch");
  // exec makes the limit apply to the binary itself and its exit status the shell's; the copies
  // from two seeds differ in every block, so the patch outgrows the limit.
  const RunResult r =
      run_program("/bin/sh", {"-c", "ulimit -f 8 && exec \"$0\" \"$1\" -p \"$2\" \"$3\"",
                              TALD_BINARY, good_, chk_, patch_});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Can't write to file " + patch_ + ": " + std::strerror(EFBIG) + "\n");
  EXPECT_EQ(read_file(patch_), "old patch");
  EXPECT_EQ(temp_files(dir_.root()), std::vector<std::string>{});
}

// Inputs of several windows, with block sizes that do not divide a window:
// blocks straddle the edges where the input is mapped or read anew, and
// damage sits right at those edges.
TEST_F(PatchMakerTest, BlocksAcrossWindowEdges) {
  const std::string good = distinct_bytes(5000000, 9);
  // 3000 does not divide 1 << 21, and the other two sizes sit one byte to each side of it.
  for (const std::uint32_t block : {3000u, (1u << 21) - 1, (1u << 21) + 1}) {
    SCOPED_TRACE("block " + std::to_string(block));
    std::string bad = good;
    // For block 2097151, the flips at 2097151 and 2097152 fall in block 1 and those at 4194304 and
    // 4999999 in the short last block 2, so 5000000 - 2097151 = 2902849 bytes are sent.
    for (const std::size_t at : {std::size_t{1} << 21, (std::size_t{1} << 21) - 1,
                                 std::size_t{2} << 21, std::size_t{4999999}}) {
      bad = flip(bad, at);
    }
    ASSERT_EQ(make(good, bad, block), 0) << err_;
    const auto patch = parse_patch(read_file(patch_));
    ASSERT_TRUE(patch.has_value());
    EXPECT_EQ(broken_rule(*patch), "");
    // EXPECT_TRUE on == keeps a failure from printing two 5 MB strings.
    EXPECT_TRUE(apply_reference(bad, *patch) == good);
    // Exactly the damaged blocks travel.
    std::size_t sent = 0;
    for (const Packet& p : patch->packets) sent += p.length;
    std::size_t damaged = 0;
    for (std::size_t at = 0; at < good.size(); at += block) {
      if (good.compare(at, block, bad, at, block) != 0) {
        // min clips the short last block, whose packet is only as long as good's remaining bytes.
        damaged += std::min<std::size_t>(block, good.size() - at);
      }
    }
    EXPECT_EQ(sent, damaged);
  }
}

// Many random pairs: every patch keeps the format's rules and repairs the
// damaged copy.
TEST_F(PatchMakerTest, RandomPairsGiveValidPatchesThatRepair) {
  // A fixed seed makes every iteration repeatable, so a failure can be reproduced from the
  // iteration number in the trace.
  std::mt19937 rng(20261212);
  for (int iteration = 0; iteration < 300; ++iteration) {
    const std::uint32_t b = 1 + rng() % 16;
    const std::string good = distinct_bytes(rng() % (6 * b + 1), rng());
    std::string damaged = good;
    switch (rng() % 4) {
      case 0:  // scattered flips
        // n may be 0, and two flips at the same byte cancel, so damaged can still equal good.
        for (unsigned n = rng() % 4; n > 0 && !damaged.empty(); --n) {
          damaged = flip(damaged, rng() % damaged.size());
        }
        break;
      case 1:  // cut
        // A cut may keep the whole length, which again leaves the copies equal.
        damaged.resize(rng() % (good.size() + 1));
        break;
      case 2:  // garbage appended
        damaged += distinct_bytes(1 + rng() % (2 * b), rng());
        break;
      case 3:  // a piece removed from the middle
        // erase stops at the end of the string when the count runs past it.
        if (!damaged.empty()) damaged.erase(rng() % damaged.size(), 1 + rng() % b);
        break;
    }
    SCOPED_TRACE("iteration " + std::to_string(iteration) + ", block " + std::to_string(b) +
                 ", good " + std::to_string(good.size()) + ", damaged " +
                 std::to_string(damaged.size()));
    const int result = make(good, damaged, b);
    // Equal copies, including two empty ones, must be refused with -1 instead of giving a patch.
    if (good == damaged) {
      EXPECT_EQ(result, -1);
      continue;
    }
    ASSERT_EQ(result, 0) << err_;
    const auto patch = parse_patch(read_file(patch_));
    ASSERT_TRUE(patch.has_value());
    EXPECT_EQ(broken_rule(*patch), "");
    EXPECT_EQ(apply_reference(damaged, *patch), good);
  }
}

}  // namespace
}  // namespace tald::testing
