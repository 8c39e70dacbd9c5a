// tald-inspect on crafted tree checksum files and tree patches: what it
// prints, and its exit status (0 well formed or the same, 1 malformed or
// different, 2 trouble).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {
namespace {

// Every entry starts with a four-byte path length, the path's bytes and one kind byte. Kinds used
// here: 1 file, 2 directory, 3 symlink; 4 is an extra in a patch and a bad kind in a checksum
// file. For example, head("a", 2) is 6 bytes.
std::string head(const std::string& path, int kind) {
  return le32(static_cast<std::uint32_t>(path.size())) + path + static_cast<char>(kind);
}

// In the plain checksum form nothing follows a directory's kind byte, so dir("a") is the 6 bytes
// that the cut offsets below count on.
std::string dir(const std::string& path) { return head(path, 2); }

// The link target follows with its own four-byte length. For example, link("c", "a/b") is 6 + 4 +
// 3 = 13 bytes.
std::string link(const std::string& path, const std::string& target) {
  return head(path, 3) + le32(static_cast<std::uint32_t>(target.size())) + target;
}

// A tree checksum file's file entry, with made-up checksums.
std::string file(const std::string& path, std::uint64_t size, std::uint32_t seed = 1) {
  // An eight-byte size follows, then one four-byte checksum per 1024-byte block, whatever block
  // size the tree header states. For example, size 2500 gives (2500 + 1023) / 1024 = 3 checksums,
  // and size 0 gives none.
  std::string entry = head(path, 1) + le64(size);
  for (std::uint64_t i = 0; i < (size + 1023) / 1024; ++i) {
    // Each checksum depends on the seed and the block index. Files of one size and seed therefore
    // match block for block, and a different seed makes every block differ, as the comparison
    // tests expect.
    entry += le32(seed * 0x9E3779B9u + static_cast<std::uint32_t>(i));
  }
  return entry;
}

// A run of good data placed at offset in the file; patched writes length bytes of it.
struct Packet {
  std::uint64_t offset, length;
};

// A tree patch's file entry, packets full of data.
std::string patched(const std::string& path, std::uint64_t size, const std::vector<Packet>& packets,
                    std::uint32_t mode = 0644) {
  // After the kind come a four-byte mode, an eight-byte size and an eight-byte packet count. Each
  // packet then gives eight-byte offset and length and its data. For example, patched("f", 2000,
  // {{0, 1024}}) is 6 + 20 + 16 + 1024 bytes.
  std::string entry = head(path, 1) + le32(mode) + le64(size) + le64(packets.size());
  for (const Packet& p : packets) entry += le64(p.offset) + le64(p.length) + std::string(p.length, 'g');
  return entry;
}

std::string tree(const char* magic, const std::vector<std::string>& entries,
                 std::uint64_t declared, std::uint32_t block = 1024) {
  // The header is 18 bytes: a 6-byte magic, a four-byte block size and an eight-byte entry count.
  // The count is passed apart from the entries so a case can declare more entries than follow.
  std::string image = std::string(magic) + le32(block) + le64(declared);
  for (const std::string& e : entries) image += e;
  return image;
}

// Declares exactly as many entries as it holds, under the form without permission bits.
std::string checksums(const std::vector<std::string>& entries, std::uint32_t block = 1024) {
  return tree("TALTRC", entries, entries.size(), block);
}

// The form with permission bits: a file's and a directory's right after the
// kind.
std::string dir_bits(const std::string& path, std::uint32_t mode) { return dir(path) + le32(mode); }

std::string file_bits(const std::string& path, std::uint64_t size, std::uint32_t mode,
                      std::uint32_t seed = 1) {
  const std::string plain = file(path, size, seed);
  // The kind byte ends at 4 length bytes + path + 1. For example, "a/b" gives 8, so the mode lands
  // between the kind and the size.
  const std::size_t kind_end = 4 + path.size() + 1;
  return plain.substr(0, kind_end) + le32(mode) + plain.substr(kind_end);
}

// The form with bits, always with 1024-byte blocks.
std::string checksums_bits(const std::vector<std::string>& entries) {
  return tree("TALTRM", entries, entries.size());
}

// Entries here are expected in patched's layout, or built by hand as in the patch test.
std::string patch(const std::vector<std::string>& entries) {
  return tree("TALTRP", entries, entries.size());
}

class InspectTreeTest : public ::testing::Test {
 protected:
  // Runs use the temporary directory as their working directory, so relative names such as "t.chk"
  // resolve there and show up in the output as given.
  InspectTreeTest() { in_dir_.cwd = dir_.root(); }

  RunResult inspect(const std::vector<std::string>& args) { return run_inspect(args, in_dir_); }

  TempDir dir_;
  RunOptions in_dir_;
};

TEST_F(InspectTreeTest, ExplainsATreeChecksumFile) {
  write_file(dir_.path("t.chk"), checksums({dir("a"), file("a/b", 2500), link("c", "a/b"),
                                            file("d\ne", 0)}));
  const RunResult r = inspect({"t.chk"});
  EXPECT_EQ(r.out,
            "t.chk: tree checksum file\n"
            "Block size: 1 024 bytes\n"
            "Form:       without permission bits (TALTRC)\n"
            "Entries:    4 declared\n"
            "entry  kind       path\n"
            "    1  directory  a\n"
            "    2  file       a/b (2 500 bytes)\n"
            "    3  symlink    c -> a/b\n"
            "    4  file       d\\ne (0 bytes)\n"
            "Contents:   2 files (2 500 bytes), 1 directory, 1 link\n"
            "Well formed\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// In JSON the mode is decimal: 0640 is 6·64 + 4·8 = 416.
TEST_F(InspectTreeTest, ExplainsATreeChecksumFileWithPermissionBits) {
  write_file(dir_.path("t.chk"), checksums_bits({dir_bits("a", 0700), file_bits("a/b", 2500, 0640),
                                                 link("c", "a/b")}));
  const RunResult r = inspect({"t.chk"});
  EXPECT_EQ(r.out,
            "t.chk: tree checksum file\n"
            "Block size: 1 024 bytes\n"
            "Form:       with permission bits (TALTRM)\n"
            "Entries:    3 declared\n"
            "entry  kind       path\n"
            "    1  directory  a (mode 0700)\n"
            "    2  file       a/b (2 500 bytes, mode 0640)\n"
            "    3  symlink    c -> a/b\n"
            "Contents:   1 file (2 500 bytes), 1 directory, 1 link\n"
            "Well formed\n");
  EXPECT_EQ(r.status, 0);

  const RunResult json = inspect({"--json", "t.chk"});
  EXPECT_NE(json.out.find("\"permission_bits\": true"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("{\"path\": \"a/b\", \"kind\": \"file\", \"size\": 2500, \"mode\": 416}"),
            std::string::npos)
      << json.out;
}

TEST_F(InspectTreeTest, ExplainsATreePatch) {
  // The hand-built entries are a symlink to "x", a directory with mode 0755 and a bare kind 4, the
  // extra. Good data is 1024 + 904 = 1928, and the second packet ends at 4096 + 904 = 5000,
  // exactly the file size.
  write_file(dir_.path("t.patch"),
             patch({patched("a/b", 5000, {{1024, 1024}, {4096, 904}}),
                    head("c", 3) + le32(1) + "x", head("n", 2) + le32(0755), head("q", 4)}));
  const RunResult r = inspect({"t.patch"});
  EXPECT_EQ(r.out,
            "t.patch: tree patch\n"
            "Block size: 1 024 bytes\n"
            "Entries:    4 declared\n"
            "entry  kind       path\n"
            "    1  file       a/b (5 000 bytes, mode 0644, 2 packets, 1 928 bytes of good data)\n"
            "    2  symlink    c -> x\n"
            "    3  directory  n (mode 0755)\n"
            "    4  extra      q (not in the good copy)\n"
            "Contents:   1 file (5 000 bytes), 1 directory, 1 link, 1 extra\n"
            "Good data:  1 928 bytes\n"
            "Well formed\n");
  EXPECT_EQ(r.status, 0);

  const RunResult json = inspect({"--json", "t.patch"});
  EXPECT_NE(json.out.find("\"kind\": \"tree patch\""), std::string::npos) << json.out;
  // Mode 0644 appears as decimal 420.
  EXPECT_NE(json.out.find("{\"path\": \"a/b\", \"kind\": \"file\", \"size\": 5000, \"mode\": 420, "
                          "\"packets\": 2, \"data_bytes\": 1928}"),
            std::string::npos)
      << json.out;
  EXPECT_EQ(json.status, 0);
}

// Each file breaks one rule; the verdict names the first fault.
TEST_F(InspectTreeTest, NamesTheFirstFault) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string verdict;
  };
  // This image is 52 bytes: the 18-byte header, 6 for "a", then 8 + 8 + 12 for "a/b". Its
  // checksums start at byte 40, so cutting 3 bytes ends 9 bytes into them at byte 49. The prefix
  // 18 + 6 + 5 ends one byte into the second path.
  const std::string two = checksums({dir("a"), file("a/b", 2500)});
  const Case cases[] = {
      {"parent", checksums({dir("../x")}),
       "Malformed: entry 1 (../x) has a path outside the tree or not in its form"},
      {"absolute", checksums({dir("/x")}),
       "Malformed: entry 1 (/x) has a path outside the tree or not in its form"},
      {"order", checksums({dir("b"), dir("a")}), "Malformed: entry 2 (a) is out of order, after b"},
      {"subtree order", checksums({dir("a b"), dir("a/c")}),
       "Malformed: entry 2 (a/c) is out of order, after a b"},
      {"repeat", checksums({dir("a"), dir("a")}), "Malformed: entry 2 (a) repeats the entry before it"},
      {"kind", checksums({head("a", 4)}), "Malformed: entry 1 has kind 4"},
      {"cut in checksums", two.substr(0, two.size() - 3),
       "Malformed: ends 9 bytes into entry 2's checksums, at byte 49"},
      {"cut in a path", two.substr(0, 18 + 6 + 5), "Malformed: ends 1 byte into entry 2's path, at byte 29"},
      {"too few", tree("TALTRC", {dir("a")}, 3), "Malformed: holds 1 entry, the header says 3"},
      {"past the size", patch({patched("f", 2000, {{1024, 1024}})}),
       "Malformed: entry 1, packet 1 ends at byte 2 048, beyond the file size (2 000)"},
      {"packet cut", patch({patched("f", 2000, {{0, 1024}})}).substr(0, 18 + 6 + 20 + 16 + 10),
       "Malformed: entry 1, ends 10 bytes into packet 1's data, at byte 70"},
      {"bits cut", checksums_bits({dir_bits("a", 0755)}).substr(0, 18 + 6 + 2),
       "Malformed: ends 2 bytes into entry 1's permission bits, at byte 26"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_.path("bad"), c.bytes);
    const RunResult r = inspect({"bad"});
    // Searching back from before the final newline finds the one ending the previous line. If
    // there is none, npos + 1 wraps to 0 and the whole output is taken.
    const std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
    EXPECT_EQ(last, c.verdict + "\n") << r.out;
    // A malformed file alone gives status 1, unlike the trouble cases of the refusal test, which
    // give 2.
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(InspectTreeTest, ComparesTwoTreesPathByPath) {
  write_file(dir_.path("old.chk"), checksums({dir("a"), file("a/b", 2500), link("c", "a/b"),
                                              file("d", 0), file("gone", 10)}));
  write_file(dir_.path("new.chk"),
             checksums({dir("a"), file("a/b", 3000), link("c", "x"), dir("d"), file("z", 5)}));
  const RunResult r = inspect({"old.chk", "new.chk"});
  // Both a/b entries have seed 1, so their three checksums match. The reported block is the last
  // one, which grows from 452 to 952 bytes (3000 − 2048), and 952 is the count given. Six distinct
  // paths exist, and all but "a" differ.
  EXPECT_EQ(r.out,
            "Comparing old.chk with new.chk\n"
            "Block size: 1 024 bytes\n"
            "Entries:    5 in both\n"
            "content  a/b: 1 block differs in 1 range, 952 bytes; size 2 500 -> 3 000\n"
            "target   c: a/b -> x\n"
            "kind     d: file, 0 bytes -> directory\n"
            "removed  gone (file, 10 bytes)\n"
            "added    z (file, 5 bytes)\n"
            "Total:      5 of 6 paths differ; in files on both sides 1 block differs, 952 bytes\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);

  const RunResult same = inspect({"old.chk", "old.chk"});
  // A file compared with itself reports its path count and status 0.
  EXPECT_EQ(same.out.substr(same.out.rfind("Total:")), "Total:      no difference in 5 paths\n");
  EXPECT_EQ(same.status, 0);
}

// Bits are compared where both files carry them: alone they make a change
// of their own, with a file's blocks they add to its change.
TEST_F(InspectTreeTest, ComparesPermissionBitsWhereBothHaveThem) {
  write_file(dir_.path("old.chk"), checksums_bits({dir_bits("a", 0755), file_bits("a/b", 2500, 0644),
                                                   file_bits("c", 10, 0600), link("l", "c")}));
  write_file(dir_.path("new.chk"), checksums_bits({dir_bits("a", 0700), file_bits("a/b", 2500, 0640),
                                                   file_bits("c", 10, 0600, 2), link("l", "c")}));
  const RunResult r = inspect({"old.chk", "new.chk"});
  EXPECT_EQ(r.out,
            "Comparing old.chk with new.chk\n"
            "Block size: 1 024 bytes\n"
            "Entries:    4 in both\n"
            "mode     a: 0755 -> 0700\n"
            "mode     a/b: 0644 -> 0640\n"
            "content  c: 1 block differs in 1 range, 10 bytes\n"
            "Total:      3 of 4 paths differ; in files on both sides 1 block differs, 10 bytes\n");
  EXPECT_EQ(r.status, 1);

  // Seed 2 changes all three blocks of a/b, 2500 bytes, and the mode change is joined onto the
  // same content line. In JSON, 0444 is 292.
  write_file(dir_.path("new.chk"), checksums_bits({dir_bits("a", 0755), file_bits("a/b", 2500, 0444, 2),
                                                   file_bits("c", 10, 0600), link("l", "c")}));
  const RunResult both = inspect({"old.chk", "new.chk"});
  EXPECT_NE(both.out.find("content  a/b: 3 blocks differ in 1 range, 2 500 bytes; mode 0644 -> 0444\n"),
            std::string::npos)
      << both.out;
  const RunResult json = inspect({"--json", "old.chk", "new.chk"});
  EXPECT_NE(json.out.find("\"differing_bytes\": 2500, \"old_mode\": 420, \"new_mode\": 292}"),
            std::string::npos)
      << json.out;

  // One file without bits: nothing to compare them with.
  write_file(dir_.path("plain.chk"), checksums({dir("a"), file("a/b", 2500), file("c", 10), link("l", "c")}));
  // Identical seeds leave only the bits to differ, and plain.chk has none, so nothing differs.
  const RunResult plain = inspect({"plain.chk", "old.chk"});
  EXPECT_EQ(plain.out.substr(plain.out.rfind("Total:")), "Total:      no difference in 4 paths\n");
  EXPECT_EQ(plain.status, 0);
}

TEST_F(InspectTreeTest, RefusesComparisonsThatCannotBeMade) {
  write_file(dir_.path("t.chk"), checksums({dir("a")}));
  write_file(dir_.path("t4k.chk"), checksums({dir("a")}, 4096));
  // A header of the single-file checksum form, the "file's checksum file" of the verdicts.
  write_file(dir_.path("f.chk"), "TALCHK" + le32(0) + le32(1024));
  // The 5000-byte file has its checksums from byte 32 (18 + 6 + 8), so 40 bytes end 8 bytes into
  // them.
  write_file(dir_.path("cut.chk"), checksums({file("a", 5000)}).substr(0, 40));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"t.chk", "f.chk"},
       "Can't compare t.chk with f.chk: the first is a tree's checksum file, the second a file's\n"},
      {{"f.chk", "t.chk"},
       "Can't compare f.chk with t.chk: the first is a file's checksum file, the second a tree's\n"},
      {{"t.chk", "t4k.chk"}, "Can't compare t.chk with t4k.chk: block sizes differ (1 024 and 4 096)\n"},
      {{"cut.chk", "cut.chk"},
       "Invalid checksum file (ends 8 bytes into entry 1's checksums, at byte 40): cut.chk\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const RunResult r = inspect(c.args);
    EXPECT_EQ(r.err, c.err);
    // Each refusal goes to standard error with status 2, even for cut.chk, which alone would be
    // reported as malformed with status 1.
    EXPECT_EQ(r.status, 2);
  }
}

}  // namespace
}  // namespace tald::testing
