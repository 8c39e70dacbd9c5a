// tald-publish and tald-fetch through their binaries: a good copy published
// beside itself, damaged copies repaired from it, and every way the index,
// the source or the file under repair can let a repair down.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/bytes.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {
namespace {

// Every publish() call in this fixture uses this block size, so block numbers in the cases below
// are offsets divided by 1024: offset 9000 lies in block 8, which covers bytes 8192 to 9215.
constexpr std::size_t kBlock = 1024;
// Four blocks to a segment, so the 10540-byte good copy has three segments: blocks 0–3, 4–7 and
// 8–10. A segment's blocks are fetched or rejected together.
constexpr std::size_t kSegment = 4 * kBlock;

// Eleven blocks, the last one short (300 bytes), in three segments.
std::string good_copy() {
  // The seed is fixed, so every fixture instance and every run gets the same bytes. 10*1024+300 =
  // 10540 is the size quoted in the expected messages and the inspect output.
  std::mt19937 rng(77);
  return random_bytes(rng, 10 * kBlock + 300);
}

// bytes with those at each offset changed.
std::string flip(const std::string& bytes, std::initializer_list<std::size_t> offsets) {
  std::string out = bytes;
  // XOR with a nonzero constant always changes the byte. at() throws std::out_of_range for an
  // offset past the end instead of writing past it.
  for (const std::size_t at : offsets) out.at(at) = static_cast<char>(out.at(at) ^ 0x5A);
  return out;
}

// The blocks the summary line says were fetched; -1 when there is none.
long fetched_blocks(const std::string& out) {
  std::smatch m;
  // The summary prints numbers with spaces between digit groups, such as "1 024", so the pattern
  // accepts spaces inside the number and both "block" and "blocks". Being static, it is compiled
  // only once.
  static const std::regex kSummary("repaired: ([0-9 ]+) blocks? fetched");
  if (!std::regex_search(out, m, kSummary)) return -1;
  std::string digits = m[1];
  // Removes the group spaces before stol, so "1 024" becomes 1024. Without this step, stol would
  // stop at the first space and return 1.
  digits.erase(std::remove(digits.begin(), digits.end(), ' '), digits.end());
  return std::stol(digits);
}

// Each test gets its own TempDir. Programs run with that directory as their working directory, so
// relative names such as "bad", "good" and "good.tald" all resolve inside it.
class FetchTest : public ::testing::Test {
 protected:
  // Writes good under its name and publishes it, in blocks of kBlock
  // bytes and segments of four blocks.
  void publish(const std::string& bytes, const std::string& name = "good") {
    write_file(dir_.path(name), bytes);
    // No index name is passed, so the index is written as NAME.tald beside the file; later steps
    // rely on "good.tald". A failed ASSERT here only returns from publish(), not from the calling
    // test.
    const RunResult r = run(TALD_PUBLISH_BINARY, {name, "--block", std::to_string(kBlock),
                                                  "--segment", std::to_string(kSegment)});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  RunResult fetch(const std::vector<std::string>& args, RunOptions options = {}) {
    // Options such as file_size_limit are passed to run() unchanged.
    return run(TALD_FETCH_BINARY, args, options);
  }

  RunResult run(const std::string& program, const std::vector<std::string>& args,
                RunOptions options = {}) {
    // Uses the temp directory only when the caller gave no working directory, so an explicit cwd
    // is kept.
    if (options.cwd.empty()) options.cwd = dir_.root();
    return run_program(program, args, options);
  }

  std::string path(const std::string& name) const { return dir_.path(name); }
  bool exists(const std::string& name) const { return file_exists(dir_.path(name)); }

  TempDir dir_;
  // Each test builds a fresh copy, 10540 bytes long.
  const std::string good_ = good_copy();
};

// A row's damaged file is built as the first keep bytes of the good copy, then each offset in
// flips is XORed, then extra 'x' bytes are appended. When missing is set, no file is written at
// all.
struct RepairCase {
  const char* name;
  std::vector<std::size_t> flips;
  std::size_t keep;   // bytes of the good copy the file keeps
  std::size_t extra;  // bytes past them
  bool missing;       // no file at all
  long blocks;        // fetched
};

// All bits set. substr clamps the count to the string's size, so keep = kAll takes the whole good
// copy.
constexpr std::size_t kAll = ~std::size_t{0};

// Worked rows: offset 10*1024+299 = 10539 is the very last byte. Flips at 100 and 9000 hit blocks
// 0 and 8. Keeping 5000 bytes leaves blocks 0–3 whole (4096 bytes), so blocks 4–10 are fetched, 7
// in all. Extra bytes past the good copy are only cut, so "longer" fetches 0. An empty or missing
// file fetches all 11 blocks.
const RepairCase kRepairs[] = {
    {"a flipped byte in the middle", {5000}, kAll, 0, false, 1},
    {"damage in the first block", {0}, kAll, 0, false, 1},
    {"damage in the short last block", {10 * kBlock + 299}, kAll, 0, false, 1},
    {"damage in two segments", {100, 9000}, kAll, 0, false, 2},
    {"cut inside a block", {}, 5000, 0, false, 7},
    {"cut at a block's end", {}, 4 * kBlock, 0, false, 7},
    {"longer", {}, kAll, 500, false, 0},
    {"longer and damaged", {2000}, kAll, 3000, false, 1},
    {"longer, the last block damaged", {10 * kBlock + 5}, kAll, 3000, false, 1},
    {"empty", {}, 0, 0, false, 11},
    {"missing", {}, 0, 0, true, 11},
};

TEST_F(FetchTest, RepairsEveryKindOfDamage) {
  publish(good_);
  for (const RepairCase& c : kRepairs) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's repaired file. Without this, the "missing" case would find a file
    // already present.
    std::filesystem::remove(path("bad"));
    if (!c.missing) {
      std::string bad = good_.substr(0, c.keep);
      // Flips are applied after the cut, so every flip offset must lie below keep or at() throws.
      for (const std::size_t at : c.flips) bad.at(at) = static_cast<char>(bad.at(at) ^ 0x5A);
      write_file(path("bad"), bad + std::string(c.extra, 'x'));
    }
    const RunResult r = fetch({"bad", "good"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fetched_blocks(r.out), c.blocks) << r.out;
    EXPECT_NE(r.out.find("SHA-256 verified"), std::string::npos) << r.out;
    // Compared with == inside EXPECT_TRUE, so a failure does not print two 10 KB strings of random
    // bytes.
    EXPECT_TRUE(read_file(path("bad")) == good_);
    // A successful repair must leave no staging file behind.
    EXPECT_FALSE(exists("bad.tald-part"));
  }
}

TEST_F(FetchTest, GoodCopiesWhoseSizeIsAWholeNumberOfBlocks) {
  // Nothing differs but the length: the file is only cut; and an empty good
  // copy empties the file.
  const std::string good = good_.substr(0, 8 * kBlock);
  // 8*1024 = 8192 bytes is a whole number of blocks. The file holds these bytes plus the 4 bytes
  // "tail", so the only change needed is a cut, and 0 blocks are fetched. The empty good copy
  // checks the same thing at size 0.
  for (const std::string& g : {good, std::string()}) {
    SCOPED_TRACE(g.size());
    // Overwrites both good and good.tald on each pass, so the second pass publishes the empty
    // copy.
    publish(g);
    write_file(path("bad"), g + "tail");
    const RunResult r = fetch({"bad", "good"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fetched_blocks(r.out), 0) << r.out;
    EXPECT_TRUE(read_file(path("bad")) == g);
  }
}

// Holes of a sparse image are zeros that are never read: a file and its
// good copy, both sparse, compare and hash as their bytes do.
TEST_F(FetchTest, SparseFilesRepairAsTheirBytesDo) {
  std::mt19937 rng(9);
  const std::string data = random_bytes(rng, 100000);
  // Builds a file that is 4 MiB long and holds data twice: at offset 0, and at 2 MiB with byte
  // 5000 set to mark. resize_file leaves the bytes between the two as a hole. "good" and "bad"
  // therefore differ only at 2 MiB + 5000.
  const auto sparse = [&](const std::string& name, char mark) {
    const std::string p = path(name);
    write_file(p, data);
    std::filesystem::resize_file(p, 4u << 20);
    std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
    // 2 << 20 = 2 MiB, which lies inside the 4 MiB that resize_file made.
    f.seekp(2 << 20);
    std::string second = data;
    second[5000] = mark;
    f.write(second.data(), static_cast<std::streamsize>(second.size()));
  };
  sparse("good", 'g');
  // Published without --block, so the default block size is used, not kBlock.
  ASSERT_EQ(run(TALD_PUBLISH_BINARY, {"good"}).status, 0);
  sparse("bad", 'b');
  const RunResult r = fetch({"bad", "good"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Exactly one block is fetched, because the two files differ in a single byte.
  EXPECT_EQ(fetched_blocks(r.out), 1) << r.out;
  EXPECT_TRUE(read_file(path("bad")) == read_file(path("good")));
}

// The source "missing-source" does not exist. The run succeeds because an equal file never needs
// its source.
TEST_F(FetchTest, AnEqualFileIsReadOnceAndLeftAlone) {
  publish(good_);
  write_file(path("bad"), good_);
  struct stat before;
  ASSERT_EQ(::stat(path("bad").c_str(), &before), 0);
  // A staging file left by an earlier run has nothing more to do.
  write_file(path("bad.tald-part"), "TALPRT");
  const RunResult r = fetch({"bad", "missing-source", "--index", "good.tald"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "bad already equals the good copy: nothing fetched, SHA-256 verified\n");
  EXPECT_EQ(r.err, "");
  struct stat after;
  ASSERT_EQ(::stat(path("bad").c_str(), &after), 0);
  // An unchanged modification time, to the nanosecond, shows the file was never rewritten.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_FALSE(exists("bad.tald-part"));
}

TEST_F(FetchTest, Sha256FromElsewhereVouchesForTheIndex) {
  publish(good_);
  // The first 64 characters of publish's output are the SHA-256 in hexadecimal; its output format
  // matches sha256sum, as a later test shows.
  const RunResult published = run(TALD_PUBLISH_BINARY, {"good", "other.tald"});
  const std::string digest = published.out.substr(0, 64);
  std::string wrong = digest;
  // Swaps digit 10 between '0' and '1', so wrong always differs from digest in exactly one digit.
  wrong[10] = wrong[10] == '0' ? '1' : '0';
  const std::string bad = flip(good_, {3000});

  write_file(path("bad"), bad);
  RunResult r = fetch({"bad", "good", "--sha256", wrong});
  // Exit status 1 with the file untouched: the index is refused before any block is fetched, and
  // no staging file is made.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "The index good.tald is not of the good copy whose SHA-256 was given: it is of " +
                digest + "\n");
  EXPECT_TRUE(read_file(path("bad")) == bad);
  EXPECT_FALSE(exists("bad.tald-part"));

  // Either case of hexadecimal digits.
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Uses the --sha256=VALUE form with upper-case digits. The run succeeds, so both the form and
  // the case are accepted.
  r = fetch({"bad", "good", "--sha256=" + upper});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(path("bad")) == good_);
}

TEST_F(FetchTest, ALyingSourceIsCaughtByItsSegmentsDigest) {
  publish(good_);
  // The liar serves the good copy but for block 5, whose bytes differ and
  // whose CRC-32 does not; the file lacks that very block.
  const std::string block5 = good_.substr(5 * kBlock, kBlock);
  std::string liar = good_;
  // The assertion below confirms that the replaced block keeps block 5's CRC-32. Only the
  // segment's digest can then tell the two apart.
  liar.replace(5 * kBlock, kBlock, with_same_crc(block5, 10, 500));
  ASSERT_EQ(crc_of(liar.substr(5 * kBlock, kBlock)), crc_of(block5));
  write_file(path("liar"), liar);
  // liar's own index name is liar.tald, so it is given the good copy's index to read.
  std::filesystem::copy_file(path("good.tald"), path("liar.tald"));
  // Damages only byte 5*1024+10 of block 5, so the file needs just that block, and the liar's
  // changed version of it.
  const std::string bad = flip(good_, {5 * kBlock + 10});
  write_file(path("bad"), bad);

  // With the liar as the only source, the run exits 1 and leaves bad unchanged.
  RunResult r = fetch({"bad", "liar"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Source liar gave data that does not match the index (1 segment)\n"
            "No source gave data matching the index: bad is untouched\n");
  EXPECT_TRUE(read_file(path("bad")) == bad);

  // The mirror supplies the segment the liar failed on. The liar's warning is still printed, but
  // the run exits 0.
  r = fetch({"bad", "liar", "--mirror", "good"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Source liar gave data that does not match the index (1 segment)\n");
  EXPECT_TRUE(read_file(path("bad")) == good_);
  EXPECT_FALSE(exists("bad.tald-part"));
}

TEST_F(FetchTest, DamageThatKeepsItsCrcIsFoundByTheWholeDigest) {
  publish(good_);
  std::string bad = good_;
  // Block 6 keeps its CRC-32, so the per-block check cannot see this damage; only the whole
  // SHA-256 reveals it.
  bad.replace(6 * kBlock, kBlock, with_same_crc(good_.substr(6 * kBlock, kBlock), 1, 700));
  write_file(path("bad"), bad);

  // --verify must report the segment holding block 6: range 1, starting at 4 096 and ending at 8
  // 192 (blocks 4 to 7).
  RunResult r = fetch({"bad", "good", "--verify"});
  EXPECT_EQ(r.status, 1);
  // The segment it lies in, blocks 4 to 7.
  EXPECT_NE(r.out.find("    1  4 096   4 096  8 192\n"), std::string::npos) << r.out;

  r = fetch({"bad", "good"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole four-block segment is fetched, not just block 6, because no CRC marks which block is
  // wrong.
  EXPECT_EQ(fetched_blocks(r.out), 4) << r.out;
  EXPECT_TRUE(read_file(path("bad")) == good_);
}

TEST_F(FetchTest, ASourceThatCannotBeReadKeepsWhatCameForTheNextRun) {
  publish(good_);
  const std::string bad = flip(good_, {100, 9000});
  write_file(path("bad"), bad);
  // The source "nowhere" is missing, so the run exits 3. The two damaged blocks (0 and 8) stay
  // unfetched, and bad is left as it was.
  RunResult r = fetch({"bad", "nowhere", "--index", "good.tald"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "Can't read from source nowhere: " + std::string(std::strerror(ENOENT)) +
                       "\nNo source could give all that is missing: bad is untouched; what came "
                       "is kept in bad.tald-part for the next run\n");
  EXPECT_TRUE(read_file(path("bad")) == bad);

  // The next source in line gives what the first could not.
  r = fetch({"bad", "nowhere", "--index", "good.tald", "--mirror", "file://" + path("good")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(path("bad")) == good_);
}

TEST_F(FetchTest, ASourceOfAnotherSizeIsNotTheGoodCopy) {
  publish(good_);
  // The source grows by 4 bytes while good.tald still describes 10540. The expected message quotes
  // 10544 against 10540, and the file is never touched.
  write_file(path("good"), good_ + "more");
  write_file(path("bad"), flip(good_, {100}));
  const RunResult r = fetch({"bad", "good"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Source good is not the good copy of the index: it is 10544 bytes long, the index "
            "says 10540\nNo source gave data matching the index: bad is untouched\n");
}

TEST_F(FetchTest, AnInterruptedRunResumesWithWhatItStaged) {
  // A file size limit stops the first run once part of a missing file is
  // staged; the second fetches only the rest.
  publish(good_);
  RunOptions limited;
  // A 6000-byte file size limit makes a write fail with EFBIG once the staging file would pass it.
  // The run then exits 4 without creating "copy".
  limited.file_size_limit = 6000;
  RunResult r = fetch({"copy", "good"}, limited);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err,
            "Can't write to file copy.tald-part: " + std::string(std::strerror(EFBIG)) + "\n");
  EXPECT_FALSE(exists("copy"));
  ASSERT_TRUE(exists("copy.tald-part"));

  r = fetch({"copy", "good", "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 5.0 KiB is 5 blocks of 1024 bytes, the whole blocks staged before the limit hit. The dry run
  // reports them without fetching anything.
  EXPECT_NE(r.out.find("Staged by an earlier run: 5.0 KiB\n"), std::string::npos) << r.out;

  r = fetch({"copy", "good"});
  ASSERT_EQ(r.status, 0) << r.err;
  // 11 blocks minus the 5 already staged leaves 6 to fetch.
  EXPECT_EQ(fetched_blocks(r.out), 6) << r.out;
  EXPECT_TRUE(read_file(path("copy")) == good_);
  EXPECT_FALSE(exists("copy.tald-part"));
}

TEST_F(FetchTest, AKilledRunFetchesLessWhenRunAgain) {
  // Skipped under emulation, where the timing that the kill depends on does not hold.
  TALD_NOT_UNDER_QEMU("a run under emulation may end before it is killed, or not start");
  // Large enough that the kill lands while the first run works.
  std::mt19937 rng(5);
  // 96 MiB. With a block size of 16384 that is 6144 blocks, the bound checked at the end.
  const std::string big = random_bytes(rng, 96 << 20);
  write_file(path("big"), big);
  ASSERT_EQ(run(TALD_PUBLISH_BINARY, {"big"}).status, 0);
  const pid_t pid = spawn_program(TALD_FETCH_BINARY, {path("copy"), path("big")});
  // Polls every 200 µs, for at most 60 s, until the staging file passes 24 MiB. After the deadline
  // the kill is sent anyway, and the check below catches a run that already ended.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::error_code ec;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto size = std::filesystem::file_size(path("copy.tald-part"), ec);
    if (!ec && size > (24u << 20)) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(pid, SIGKILL);
  // 128 + SIGKILL is the status wait_for gives for a process killed by that signal. Any other
  // status means the run finished first, and the test would then prove nothing.
  ASSERT_EQ(wait_for(pid), 128 + SIGKILL) << "the run ended before it was killed";

  const RunResult r = fetch({"copy", "big"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Fetching fewer than all 6144 blocks shows that the killed run's staged data was reused.
  EXPECT_LT(fetched_blocks(r.out), static_cast<long>(big.size() / 16384)) << r.out;
  EXPECT_TRUE(read_file(path("copy")) == big);
  EXPECT_FALSE(exists("copy.tald-part"));
}

TEST_F(FetchTest, AStagingFileOfAnotherIndexIsDiscarded) {
  publish(good_);
  // The two copies differ at byte 1, so their indexes differ too.
  write_file(path("other"), flip(good_, {1}));
  ASSERT_EQ(run(TALD_PUBLISH_BINARY, {"other"}).status, 0);
  RunOptions limited;
  limited.file_size_limit = 3000;
  // The 3000-byte limit stops the run with a staging file that holds data of other's index.
  ASSERT_EQ(fetch({"copy", "other"}, limited).status, 4);
  ASSERT_TRUE(exists("copy.tald-part"));
  const RunResult r = fetch({"copy", "good"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The staging file is discarded with this single warning, and the repair then goes ahead against
  // good's index.
  EXPECT_EQ(r.err, "Discarding copy.tald-part: it holds data of another index\n");
  EXPECT_TRUE(read_file(path("copy")) == good_);
}

TEST_F(FetchTest, ASignalEndsTheRunWithTheStagingFileConsistent) {
  publish(good_);
  // The source is a FIFO: the run waits in its first read until killed.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // The FIFO has no writer, so the run blocks reading it. The copied index lets the run find
  // fifo.tald and get as far as that read.
  std::filesystem::copy_file(path("good.tald"), path("fifo.tald"));
  const std::string bad = flip(good_, {100});
  write_file(path("bad"), bad);
  const pid_t pid = spawn_program(TALD_FETCH_BINARY, {path("bad"), path("fifo")});
  // The wait gives the run time to reach its blocking read before SIGTERM is sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(wait_for(pid), 128 + SIGTERM);
  EXPECT_TRUE(read_file(path("bad")) == bad);
  // Apart from the staging file, the signal leaves no temporary files in the directory.
  EXPECT_EQ(temp_files(dir_.root()), std::vector<std::string>{"bad.tald-part"});
  const RunResult r = fetch({"bad", "good"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(path("bad")) == good_);
}

// Offsets patched below follow the header as these cases use it: magic at 0, version at 6, file
// size (le64) at 8, block size at 16, blocks per segment at 20, digest at 24. The good index is
// 200 bytes: a 60-byte header, 3 segment digests of 32 bytes (96) and 11 CRCs of 4 bytes (44).
TEST_F(FetchTest, HostileIndexesAreRefusedBeforeAnythingHappens) {
  publish(good_);
  const std::string index = read_file(path("good.tald"));
  const auto patched = [&](std::size_t at, const std::string& bytes) {
    std::string s = index;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;
  };
  // "cut in its CRCs" is 199 bytes against the 200 its header implies. One more block raises the
  // expected length to 204 bytes. One-byte blocks would need 10540 CRCs. 2^63 - 1 passes the size
  // range check but not the length check.
  const Case cases[] = {
      {"empty", "", "not an index"},
      {"another magic", patched(0, "TALCHK"), "not an index"},
      {"cut in its header", index.substr(0, 40), "wrong length for its header"},
      {"cut in its CRCs", index.substr(0, index.size() - 1), "wrong length for its header"},
      {"one byte more", index + "x", "wrong length for its header"},
      {"version 2", patched(6, std::string("\2\0", 2)), "unknown version"},
      {"digest 0", patched(24, le32(0)), "unknown digest"},
      {"block size 0", patched(16, le32(0)), "block size out of range"},
      {"block size past 64 MiB", patched(16, le32((64u << 20) + 1)), "block size out of range"},
      {"segment of 0 blocks", patched(20, le32(0)), "segment size out of range"},
      {"segment past 64 MiB", patched(20, le32((64u << 20) / kBlock + 1)),
       "segment size out of range"},
      {"size near 2^64", patched(8, le64(~std::uint64_t{0} - 5)), "good copy size out of range"},
      {"size of 2^63 - 1", patched(8, le64((std::uint64_t{1} << 63) - 1)),
       "wrong length for its header"},
      {"size one block more", patched(8, le64(good_.size() + kBlock)),
       "wrong length for its header"},
      {"blocks of 1 byte", patched(16, le32(1)), "wrong length for its header"},
  };
  const std::string bad = flip(good_, {100});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path("hostile.tald"), c.bytes);
    write_file(path("bad"), bad);
    // Every mode must refuse the same way: exit 2, nothing on stdout, bad unchanged, no staging
    // file.
    for (const char* mode : {"", "--verify", "--dry-run"}) {
      std::vector<std::string> args = {"bad", "good", "--index", "hostile.tald"};
      if (*mode != '\0') args.emplace_back(mode);
      const RunResult r = fetch(args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, std::string("Invalid index file (") + c.why + "): hostile.tald\n");
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(read_file(path("bad")) == bad);
      EXPECT_FALSE(exists("bad.tald-part"));
    }
  }
  // A missing index is a read error, not an invalid index, but it also exits 2.
  const RunResult r = fetch({"bad", "good", "--index", "absent.tald"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "Can't read from file absent.tald: " + std::string(std::strerror(ENOENT)) + "\n");
}

TEST_F(FetchTest, DryRunAndVerifyWriteNothing) {
  publish(good_);
  // Flips at 100 and 9000, then a cut at 10000. Blocks needed: 0 (the flip at 100), 8 (the flip at
  // 9000), 9 (cut at 10000) and 10 (wholly missing). That gives ranges 0–1024 and 8192–10540, so
  // 1024 + 2348 = 3372 bytes, about 3.3 KiB.
  const std::string bad = flip(good_, {100, 9000}).substr(0, 10000);
  write_file(path("bad"), bad);
  // No source is given; a dry run needs only the index.
  RunResult r = fetch({"bad", "--index", "good.tald", "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "bad: 4 blocks to fetch (3.3 KiB) in 2 ranges\n"
            "Size: 10 000 bytes, the good copy 10 540 bytes\n"
            "range  start  length     end\n"
            "    1      0   1 024   1 024\n"
            "    2  8 192   2 348  10 540\n");
  r = fetch({"bad", "good", "--verify"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "bad differs from the good copy\n"
            "Size: 10 000 bytes, the good copy 10 540 bytes\n"
            "range  start  length     end\n"
            "    1      0   1 024   1 024\n"
            "    2  8 192   2 348  10 540\n"
            "Total: 4 blocks differ in 2 ranges, 3 372 bytes\n");
  EXPECT_TRUE(read_file(path("bad")) == bad);
  EXPECT_FALSE(exists("bad.tald-part"));

  // --verify on a missing file exits 1 and does not create it.
  r = fetch({"absent", "--index", "good.tald", "--verify"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(exists("absent"));

  write_file(path("bad"), good_);
  r = fetch({"bad", "--index=good.tald", "--verify"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "bad matches the index: every CRC-32 and the SHA-256 verified\n");
}

TEST_F(FetchTest, FileUrls) {
  // The good copy's name has a space, which the URL below writes as %20.
  publish(good_, "good copy");
  write_file(path("bad"), flip(good_, {100}));
  const RunResult r = fetch({"bad", "file://" + dir_.root() + "/good%20copy"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(path("bad")) == good_);
  struct Case {
    const char* url;
    const char* why;
  };
  for (const Case& c :
       {Case{"file://host/x", "a file:// URL names a file on this machine (file:///path)"},
        Case{"file:///x%2", "broken %-escape in the URL"},
        Case{"file:///x%00y", "broken %-escape in the URL"},
        Case{"ftp://host/x", "unsupported scheme ftp://"}}) {
    const RunResult bad = fetch({"bad", c.url, "--index", "good copy.tald"});
    // bad was repaired above, so the broken URL is never parsed into use and the run exits 0.
    EXPECT_EQ(bad.status, 0) << "the file is equal already: the source is never needed";
    // "missing" needs every block, so the URL must be used; the run fails with status 3, and the
    // message's first line gives the reason.
    const RunResult needed = fetch({"missing", c.url, "--index", "good copy.tald"});
    EXPECT_EQ(needed.status, 3);
    EXPECT_EQ(needed.err.substr(0, needed.err.find('\n')),
              std::string("Can't use source ") + c.url + ": " + c.why);
  }
}

TEST_F(FetchTest, FilesThatCannotBeRepairedAreRefusedBeforeAFetch) {
  publish(good_);
  write_file(path("bad"), flip(good_, {100}));
  // The same name as both file and source is refused with status 2.
  RunResult r = fetch({"bad", "bad", "--index", "good.tald"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Input and output are the same file: bad\n");
  // The index itself as the file to repair is also refused with status 2.
  r = fetch({"good.tald", "good"});
  EXPECT_EQ(r.status, 2);

  // A character device and a directory (below) are refused with status 4, not 2.
  r = fetch({kNullDevice, "good"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, std::string("Not a regular file or block device: ") + kNullDevice + "\n");

  std::filesystem::create_directory(path("dir"));
  r = fetch({"dir", "good"});
  EXPECT_EQ(r.status, 4);

  // Skipped under root, which can write the file despite 0444.
  if (::geteuid() != 0) {
    ::chmod(path("bad").c_str(), 0444);
    r = fetch({"bad", "good"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "Can't write to file bad: " + std::string(std::strerror(EACCES)) + "\n");
    EXPECT_FALSE(exists("bad.tald-part"));
  }
}

// A block device under repair: read to the good copy's end, never cut, and
// refused before anything is fetched when the good copy does not fit.
TEST_F(FetchTest, ALoopDevice) {
  // Creating a loop device needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  TALD_NOT_UNDER_QEMU("the loop device's ioctls do not pass through qemu-user");
  constexpr std::size_t kDevice = 64 * kBlock;
  write_file(path("image"), std::string(kDevice, 'd'));
  // "$0" passes the image path to sh as an argument, so the path is never parsed as shell code.
  const RunResult setup = run("/bin/sh", {"-c", "losetup -f --show \"$0\"", path("image")});
  if (setup.status != 0) GTEST_SKIP() << "losetup refused: " << setup.err;
  const std::string device = setup.out.substr(0, setup.out.find('\n'));
  // The destructor detaches the device on every way out of the test, failed ASSERTs included.
  struct Detach {
    std::string device;
    ~Detach() { run_program("/bin/sh", {"-c", "losetup -d \"$0\"", device}); }
  } detach{device};

  publish(good_);
  RunResult r = fetch({device, "good", "--verify"});
  EXPECT_EQ(r.status, 1);
  r = fetch({device, "good"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The device holds only 'd' bytes, so all 11 blocks are fetched.
  EXPECT_EQ(fetched_blocks(r.out), 11) << r.out;
  const std::string held = read_file(path("image"));
  ASSERT_EQ(held.size(), kDevice);
  EXPECT_TRUE(held.substr(0, good_.size()) == good_);
  // The device is never cut: the bytes past 10540 keep their 'd'.
  EXPECT_TRUE(held.substr(good_.size()) == std::string(kDevice - good_.size(), 'd'));
  r = fetch({device, "good", "--verify"});
  EXPECT_EQ(r.status, 0) << r.out;
  r = fetch({device, "good"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, device + " already equals the good copy: nothing fetched, SHA-256 verified\n");

  // A good copy larger than the device.
  const std::string large = good_ + std::string(kDevice, 'g');
  // 10540 + 65536 bytes cannot fit on the 65536-byte device.
  publish(large, "large");
  r = fetch({device, "large"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "Can't write to file " + device + ": " + std::strerror(ENOSPC) + "\n");
  // The ENOSPC refusal comes before any write, so the image is byte for byte as it was.
  EXPECT_TRUE(read_file(path("image")) == held);
}

TEST_F(FetchTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* first_line;
  };
  // Each case exits 2 with its first line followed by the help hint.
  const Case cases[] = {
      {{}, "Give the file to repair and the source of the good copy"},
      {{"bad"}, "Give the file to repair and the source of the good copy"},
      {{"bad", "--index", "i.tald"}, "Give the file to repair and the source of the good copy"},
      {{"bad", "a", "b"}, "Give the file to repair and the source of the good copy"},
      {{"bad", "good", "--sha256", "12ab"}, "Invalid SHA-256 (12ab): give 64 hexadecimal digits"},
      {{"bad", "good", "--sha256"}, "Option --sha256 needs a value"},
      {{"bad", "good", "--dry-run", "--verify"}, "Use just one of --dry-run and --verify"},
      {{"bad", "good", "--frobnicate"}, "Invalid option: --frobnicate"},
      {{"bad", "good", "--mirror="}, "Invalid mirror: an empty name"},
  };
  for (const Case& c : cases) {
    const RunResult r = fetch(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              std::string(c.first_line) + "\nTry 'tald-fetch --help' for more information.\n");
  }
  RunResult r = fetch({"--help"});
  EXPECT_EQ(r.status, 0);
  // rfind(prefix, 0) == 0 checks that the output starts with prefix.
  EXPECT_EQ(r.out.rfind("Usage: tald-fetch FILE SOURCE", 0), 0u);
  r = fetch({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("tald-fetch (Tessaldor) ", 0), 0u);
}

TEST_F(FetchTest, TaldInspectExplainsAnIndex) {
  publish(good_);
  // Republishes with the same block and segment sizes. The digest printed is the good copy's
  // SHA-256, the same one inspect should show.
  const std::string digest =
      run(TALD_PUBLISH_BINARY, {"good", "again.tald", "--block", "1024", "--segment", "4096"})
          .out.substr(0, 64);
  RunResult r = run_inspect({path("good.tald")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, path("good.tald") +
                       ": index\n"
                       "File size:  10 540 bytes\n"
                       "Block size: 1 024 bytes, 11 blocks\n"
                       "Segment:    4 096 bytes (4 blocks), 3 segments\n"
                       "Digest:     SHA-256 " +
                       digest +
                       "\n"
                       "Version:    1\n"
                       "Length:     200 bytes, as its header says\n"
                       "Well formed\n");
  // Cut to 199 bytes, one short of the 200 the header implies.
  write_file(path("cut.tald"), read_file(path("good.tald")).substr(0, 199));
  r = run_inspect({path("cut.tald")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Malformed: wrong length for its header: 199 bytes, its header says 200\n"),
            std::string::npos)
      << r.out;
}

TEST_F(FetchTest, PublishPrintsWhatSha256sumWould) {
  publish(good_);
  // Run in the temp directory, so sha256sum prints the name "good" just as publish does.
  const RunResult sum = run("/bin/sh", {"-c", "sha256sum good"});
  ASSERT_EQ(sum.status, 0);
  RunResult r = run(TALD_PUBLISH_BINARY, {"good", "again.tald"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, sum.out);

  // Names that sha256sum escapes, so that the line reads back.
  write_file(path("a\\b\nc"), good_);
  r = run(TALD_PUBLISH_BINARY, {"a\\b\nc", "odd.tald"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string digest = sum.out.substr(0, 64);
  EXPECT_EQ(r.out, std::string("\\").append(digest).append("  a\\\\b\\nc\n"));
  // sha256sum -c reading the line back and passing shows the escaped name names the file again.
  const RunResult check =
      run("/bin/sh", {"-c", "printf '%s' \"$0\" | sha256sum -c --quiet", r.out});
  EXPECT_EQ(check.status, 0) << check.err;
}

TEST_F(FetchTest, PublishReadsAPipeAsItReadsAFile) {
  publish(good_);
  // Reads the good copy through a pipe with default sizes, the same sizes the next run uses on the
  // file itself.
  const RunResult r =
      run("/bin/sh", {"-c", "cat good | \"$0\" /dev/stdin piped.tald", TALD_PUBLISH_BINARY});
  ASSERT_EQ(r.status, 0) << r.err;
  // Same blocks, same segments: the same index, byte for byte.
  const RunResult same = run(TALD_PUBLISH_BINARY, {"good", "again.tald"});
  ASSERT_EQ(same.status, 0);
  // Equal indexes show that reading from a pipe changes nothing in the output.
  EXPECT_TRUE(read_file(path("piped.tald")) == read_file(path("again.tald")));
}

TEST_F(FetchTest, PublishRefusals) {
  write_file(path("good"), good_);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string try_help = "Try 'tald-publish --help' for more information.\n";
  // The segment-only case quotes 16384, the block size used when --block is not given; 1000 is not
  // a multiple of it. 67109000 is above 67108864 (64 MiB).
  const Case cases[] = {
      {{}, 2, "Give the good copy, and the index to write if not GOOD.tald\n" + try_help},
      {{"good", "--block", "0"},
       2,
       "Invalid block size (0): give a number of bytes from 1 to 67108864\n" + try_help},
      {{"good", "--block=67108865"},
       2,
       "Invalid block size (67108865): give a number of bytes from 1 to 67108864\n" + try_help},
      {{"good", "--segment", "1000"},
       2,
       "Invalid segment size (1000): give a multiple of the block size (16384) up to "
       "67108864\n" +
           try_help},
      {{"good", "--block", "1000", "--segment", "67109000"},
       2,
       "Invalid segment size (67109000): give a multiple of the block size (1000) up to "
       "67108864\n" +
           try_help},
      {{"good", "--block"}, 2, "Option --block needs a number of bytes\n" + try_help},
      {{"absent"}, 1, "Can't read from file absent: " + std::string(std::strerror(ENOENT)) + "\n"},
      {{"good", "good"}, 1, "Input and output are the same file: good\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(TALD_PUBLISH_BINARY, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // No refused case leaves an index behind.
  EXPECT_FALSE(exists("good.tald"));
  EXPECT_FALSE(exists("absent.tald"));
  // The whole digest leads the index and is known only at its end.
  const RunResult r =
      run("/bin/sh",
          {"-c", "{ \"$0\" good /dev/stdout; echo \"exit $?\" >&2; } | cat", TALD_PUBLISH_BINARY});
  // /dev/stdout is a pipe into cat here, so it cannot be seeked. The expected ESPIPE error and
  // exit status 1 follow from the whole digest having to be written at the start of the index.
  EXPECT_EQ(r.err, "Can't write to file /dev/stdout: " + std::string(std::strerror(ESPIPE)) +
                       "\nexit 1\n");
}

}  // namespace
}  // namespace tald::testing
