// tald-inspect on small crafted files: exactly what it prints, and its exit
// status (0 well formed or the same, 1 malformed or different, 2 trouble).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/patch_image.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {
namespace {

// Most cases describe a file of 10 000 bytes in blocks of 1 024: nine
// whole blocks and a last one of 784 bytes.
constexpr std::uint32_t kFileSize = 10000;
// Each checksum file of kFileSize bytes in kBlock blocks must hold one entry per block, rounding
// up: 10 000 / 1 024 gives 10, so the well-formed cases below write 10 entries.
constexpr std::uint32_t kBlock = 1024;

// Builds a narrow checksum file: a 14-byte header (six magic bytes, then the file size and block
// size as little-endian 32-bit values) followed by `entries` 4-byte entries. The count is passed
// apart from the sizes, so a caller can write too few or too many. Each entry is a different value
// derived from its index; tald-inspect only counts entries and never reads their values.
std::string checksum_file(std::uint32_t file_size, std::uint32_t block_size, std::size_t entries) {
  std::string image = "TALCHK" + le32(file_size) + le32(block_size);
  for (std::size_t i = 0; i < entries; ++i) image += le32(0x9E3779B9u * (i + 1));
  return image;
}

// A patch of packets (offset, length) full of data.
std::string patch(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& packets,
                  std::uint32_t file_size = kFileSize, std::uint32_t block_size = kBlock) {
  // Each packet's data is `length` copies of 'g', so the data always matches the declared length.
  // Moving the offset or length is the only way to break a rule. patch_bytes then lays the packets
  // out behind the patch header.
  std::vector<Packet> parts;
  for (const auto& [offset, length] : packets) {
    parts.push_back({offset, length, std::string(length, 'g')});
  }
  return patch_bytes(file_size, block_size, parts);
}

// The header lines every narrow patch of kFileSize and kBlock prints. The first line, "NAME:
// patch", is left out because each case adds it in front with its own file name.
const std::string kPatchHead =
    "File size:  10 000 bytes\n"
    "Block size: 1 024 bytes\n"
    "Form:       narrow, 32-bit sizes (TALPTH)\n";
// Printed only when there is at least one packet. The no_packets case shows the header lines
// followed straight by the totals.
const std::string kPatchTable = "packet  offset  length     end\n";

// The whole of standard output, the whole of standard error and the exit status. All three are
// compared exactly.
struct Expected {
  std::string out;
  std::string err;
  int status;
};

// `name` is both the file written and the only argument given. Reports start with the file name,
// so it also begins the expected output.
struct FileCase {
  std::string name;
  std::string bytes;
  Expected expected;
};

// Runs tald-inspect from inside dir_, so a bare name in the arguments finds the file written
// there, and messages quote the name just as it was given.
class InspectTest : public ::testing::Test {
 protected:
  // Sets only the working directory for runs; every other run option is left as RunOptions sets
  // it.
  InspectTest() { in_dir_.cwd = dir_.root(); }

  RunResult inspect(const std::vector<std::string>& args) { return run_inspect(args, in_dir_); }

  // Uses EXPECT, not ASSERT, so one run reports a wrong output, a wrong error and a wrong status
  // all together rather than stopping at the first.
  void check(const std::vector<std::string>& args, const Expected& expected) {
    const RunResult r = inspect(args);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.err, expected.err);
    EXPECT_EQ(r.status, expected.status);
  }

  // Each case writes its own file under its own name, so earlier files stay in the directory but
  // are never read again. SCOPED_TRACE tags any failure with the case name.
  void check_files(const std::vector<FileCase>& cases) {
    for (const FileCase& c : cases) {
      SCOPED_TRACE(c.name);
      write_file(dir_.path(c.name), c.bytes);
      check({c.name}, c.expected);
    }
  }

  TempDir dir_;
  RunOptions in_dir_;
};

// A checksum file is well formed only when it holds exactly one entry per block. Otherwise the
// report says how many entries are missing or extra, or where inside an entry the file ends. All
// of these are malformed (status 1), not unreadable.
TEST_F(InspectTest, ChecksumFiles) {
  const std::string head =
      ": checksum file\n"
      "File size:  10 000 bytes\n"
      "Block size: 1 024 bytes\n"
      "Form:       narrow, 32-bit sizes (TALCHK)\n";
  // Worked numbers for cut_in_entry: eight entries are written, then the file is cut at 14 + 7·4 +
  // 2 = 44 bytes. That leaves 7 whole entries and 2 bytes of entry 8, and the report names byte
  // 44. For an empty file, 0 bytes need 0 entries, so an empty list is well formed.
  check_files({
      {"well_formed.chk",
       checksum_file(kFileSize, kBlock, 10),
       {"well_formed.chk" + head + "Entries:    10 of 10\nWell formed\n", "", 0}},
      {"short.chk",
       checksum_file(kFileSize, kBlock, 7),
       {"short.chk" + head + "Entries:    7 of 10\nMalformed: 3 entries short\n", "", 1}},
      {"one_short.chk",
       checksum_file(kFileSize, kBlock, 9),
       {"one_short.chk" + head + "Entries:    9 of 10\nMalformed: 1 entry short\n", "", 1}},
      {"long.chk",
       checksum_file(kFileSize, kBlock, 12),
       {"long.chk" + head + "Entries:    12 of 10\nMalformed: 2 entries too many\n", "", 1}},
      {"cut_in_entry.chk",
       checksum_file(kFileSize, kBlock, 8).substr(0, 14 + 7 * 4 + 2),
       {"cut_in_entry.chk" + head +
            "Entries:    7 of 10, then 2 bytes\n"
            "Malformed: ends 2 bytes into entry 8, at byte 44\n",
        "", 1}},
      {"of_an_empty_file.chk",
       checksum_file(0, kBlock, 0),
       {"of_an_empty_file.chk: checksum file\n"
        "File size:  0 bytes\n"
        "Block size: 1 024 bytes\n"
        "Form:       narrow, 32-bit sizes (TALCHK)\n"
        "Entries:    0 of 0\n"
        "Well formed\n",
        "", 0}},
  });
}

// A file whose header cannot be read whole, or whose block size is 0, is not treated as malformed.
// It gets status 2 with an empty stdout, like a file of neither format. Both headers are 14 bytes,
// hence "of 14".
TEST_F(InspectTest, FilesThatAreNeitherFormat) {
  // A file shorter than the six magic bytes ("TALP", or empty) is reported as neither format, not
  // as a header cut short. So is text whose first six bytes are not one of the magics.
  check_files({
      {"cut_in_header.chk",
       checksum_file(kFileSize, kBlock, 10).substr(0, 8),
       {"", "Invalid checksum file (ends inside the header, at byte 8 of 14): cut_in_header.chk\n",
        2}},
      {"cut_in_header.patch",
       patch({}).substr(0, 13),
       {"", "Invalid patch file (ends inside the header, at byte 13 of 14): cut_in_header.patch\n",
        2}},
      {"block_size_0.chk",
       checksum_file(kFileSize, 0, 0),
       {"", "Invalid checksum file (block size 0): block_size_0.chk\n", 2}},
      {"block_size_0.patch",
       patch({}, kFileSize, 0),
       {"", "Invalid patch file (block size 0): block_size_0.patch\n", 2}},
      {"text.txt", "TALCHECK, but not quite", {"", "Not a checksum file or patch: text.txt\n", 2}},
      {"half_a_magic", "TALP", {"", "Not a checksum file or patch: half_a_magic\n", 2}},
      {"empty", "", {"", "Not a checksum file or patch: empty\n", 2}},
  });
}

// The expected messages use strerror so they match this platform's wording. The directory "."
// opens but cannot be read, which gives EISDIR rather than a failure to open.
TEST_F(InspectTest, FilesThatCannotBeRead) {
  check({"missing"},
        {"", "Can't read from file missing: " + std::string(std::strerror(ENOENT)) + "\n", 2});
  check({"."}, {"", "Can't read from file .: " + std::string(std::strerror(EISDIR)) + "\n", 2});
}

TEST_F(InspectTest, WellFormedPatches) {
  // In good.patch the last packet, 9 216 + 784, ends exactly at 10 000, so its short length is
  // allowed. Good data is 1 024 + 2 048 + 784 = 3 856 bytes, 38.56% of 10 000. With a file size of
  // 0 the percentage is left out, since there is nothing to divide by.
  check_files({
      // The last packet may be short when it ends at the file size.
      {"good.patch",
       patch({{0, 1024}, {4096, 2048}, {9216, 784}}),
       {"good.patch: patch\n" + kPatchHead + kPatchTable +
            "     1       0   1 024   1 024\n"
            "     2   4 096   2 048   6 144\n"
            "     3   9 216     784  10 000\n"
            "Packets:    3\n"
            "Good data:  3 856 bytes, 38.56% of the file\n"
            "Well formed\n",
        "", 0}},
      {"no_packets.patch",
       patch({}),
       {"no_packets.patch: patch\n" + kPatchHead +
            "Packets:    0\n"
            "Good data:  0 bytes, 0.00% of the file\n"
            "Well formed\n",
        "", 0}},
      {"of_an_empty_file.patch",
       patch({}, 0),
       {"of_an_empty_file.patch: patch\n"
        "File size:  0 bytes\n"
        "Block size: 1 024 bytes\n"
        "Form:       narrow, 32-bit sizes (TALPTH)\n"
        "Packets:    0\n"
        "Good data:  0 bytes\n"
        "Well formed\n",
        "", 0}},
  });
}

// Each patch breaks one rule; the report names the packet, the rule and the
// byte where it breaks.
TEST_F(InspectTest, MalformedPatches) {
  const std::string one_packet = patch({{0, 1024}});  // 1 046 bytes
  // A one-packet patch is 14 + 4 + 4 + 1 024 = 1 046 bytes. In this two-packet patch, packet 2's
  // offset is bytes 1 046–1 049, its length 1 050–1 053 and its data from 1 054. The cut cases
  // below cut at points inside that range.
  const std::string second_packet = patch({{0, 1024}, {4096, 2048}});
  // Table rows are right aligned, with a space between each group of three digits. The last column
  // is offset + length.
  const std::string row1 = "     1       0   1 024   1 024\n";
  const std::string row2 = "     2   4 096   2 048   6 144\n";
  struct Case {
    std::string name;
    std::string bytes;
    std::string rows;  // the table
    std::string totals;
    std::string verdict;
  };
  // A packet gets a table row once its offset and length are both read. This is why
  // cut_before_data shows row 2 and cut_in_length does not. Good data counts only the bytes
  // present: 1 024 + 3 = 1 027 for cut_in_data. The faulty packets still count toward the totals.
  const Case cases[] = {
      {"cut_in_offset.patch", second_packet.substr(0, 1046 + 2), kPatchTable + row1,
       "Packets:    1\nGood data:  1 024 bytes, 10.24% of the file\n",
       "Malformed: ends 2 bytes into packet 2's offset, at byte 1 048\n"},
      {"cut_before_length.patch", second_packet.substr(0, 1046 + 4), kPatchTable + row1,
       "Packets:    1\nGood data:  1 024 bytes, 10.24% of the file\n",
       "Malformed: ends before packet 2's length, at byte 1 050\n"},
      {"cut_in_length.patch", second_packet.substr(0, 1046 + 5), kPatchTable + row1,
       "Packets:    1\nGood data:  1 024 bytes, 10.24% of the file\n",
       "Malformed: ends 1 byte into packet 2's length, at byte 1 051\n"},
      {"cut_before_data.patch", second_packet.substr(0, 1046 + 8), kPatchTable + row1 + row2,
       "Packets:    2\nGood data:  1 024 bytes, 10.24% of the file\n",
       "Malformed: ends before packet 2's data, at byte 1 054\n"},
      {"cut_in_data.patch", second_packet.substr(0, 1046 + 8 + 3), kPatchTable + row1 + row2,
       "Packets:    2\nGood data:  1 027 bytes, 10.27% of the file\n",
       "Malformed: ends 3 bytes into packet 2's data, at byte 1 057\n"},
      {"out_of_order.patch", patch({{4096, 1024}, {0, 1024}}),
       kPatchTable + "     1   4 096   1 024   5 120\n" + "     2       0   1 024   1 024\n",
       "Packets:    2\nGood data:  2 048 bytes, 20.48% of the file\n",
       "Malformed: packets out of order: packet 2 starts at byte 0, before packet 1 at byte 4 "
       "096\n"},
      {"overlapping.patch", patch({{0, 2048}, {1024, 1024}}),
       kPatchTable + "     1       0   2 048   2 048\n" + "     2   1 024   1 024   2 048\n",
       "Packets:    2\nGood data:  3 072 bytes, 30.72% of the file\n",
       "Malformed: packet 2 starts at byte 1 024, inside packet 1, which ends at byte 2 048\n"},
      {"touching.patch", patch({{0, 1024}, {1024, 1024}}),
       kPatchTable + row1 + "     2   1 024   1 024   2 048\n",
       "Packets:    2\nGood data:  2 048 bytes, 20.48% of the file\n",
       "Malformed: packet 2 starts right where packet 1 ends, at byte 1 024, with no block "
       "between them\n"},
      {"after_the_last.patch", patch({{9216, 784}, {10240, 1024}}),
       kPatchTable + "     1   9 216     784  10 000\n" + "     2  10 240   1 024  11 264\n",
       "Packets:    2\nGood data:  1 808 bytes, 18.08% of the file\n",
       "Malformed: packet 2 starts at byte 10 240, less than a block after packet 1 ends at byte "
       "10 000\n"},
      {"off_the_grid.patch", patch({{100, 1024}}), kPatchTable + "     1     100   1 024   1 124\n",
       "Packets:    1\nGood data:  1 024 bytes, 10.24% of the file\n",
       "Malformed: packet 1 starts at byte 100, not on a block boundary\n"},
      {"empty_packet.patch", patch({{2048, 0}}), kPatchTable + "     1   2 048       0   2 048\n",
       "Packets:    1\nGood data:  0 bytes, 0.00% of the file\n", "Malformed: packet 1 is empty\n"},
      {"beyond_the_end.patch", patch({{9216, 1024}}),
       kPatchTable + "     1   9 216   1 024  10 240\n",
       "Packets:    1\nGood data:  1 024 bytes, 10.24% of the file\n",
       "Malformed: packet 1 ends at byte 10 240, beyond the file size (10 000)\n"},
      {"partial_block.patch", patch({{0, 1000}}), kPatchTable + "     1       0   1 000   1 000\n",
       "Packets:    1\nGood data:  1 000 bytes, 10.00% of the file\n",
       "Malformed: packet 1 is 1 000 bytes long, not whole blocks, and does not end at the file "
       "size\n"},
      // The first fault is named, the others counted.
      {"three_faults.patch", patch({{100, 1024}, {0, 1000}, {8192, 2048}}),
       kPatchTable + "     1     100   1 024   1 124\n" + "     2       0   1 000   1 000\n" +
           "     3   8 192   2 048  10 240\n",
       "Packets:    3\nGood data:  4 072 bytes, 40.72% of the file\n",
       "Malformed: packet 1 starts at byte 100, not on a block boundary; 2 more faults follow\n"},
  };
  // Every malformed patch prints the full report with the verdict last, exits 1 and writes nothing
  // to standard error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_.path(c.name), c.bytes);
    check({c.name}, {c.name + ": patch\n" + kPatchHead + c.rows + c.totals + c.verdict, "", 1});
  }
}

// The wide forms: the form said, the packet count held to the header's, and
// offsets near the top of 64 bits.
TEST_F(InspectTest, WideForms) {
  // 2³² + 100 bytes cannot be held in 32 bits, so these files must use the wide forms.
  const std::uint64_t size = (std::uint64_t{1} << 32) + 100;
  // The wide patch header: magic, the file size as 64 bits, then a block size of 1 MiB as 32 bits.
  // Each case appends a 64-bit packet count after it.
  const std::string head = "TALP64" + le64(size) + le32(1 << 20);
  // The packet starts at 2³², a multiple of the 1 MiB block, and runs 100 bytes to end exactly at
  // the file size. So its short length is allowed.
  const std::string packet = le64(std::uint64_t{1} << 32) + le64(100) + std::string(100, 'g');
  struct Case {
    std::string name;
    std::string bytes;
    int status;
    std::string form;
    std::string verdict;
  };
  // a.chk needs (2³² + 100) / 2²⁰ rounded up = 4 097 entries, still 4 bytes each in the wide form.
  // In past_the_top the offset is 2⁶⁴ − 2²⁰ after unsigned wrap. Adding 2²⁰ + 100 bytes would pass
  // 2⁶⁴.
  const Case cases[] = {
      {"a.chk", "TALC64" + le64(size) + le32(1 << 20) + std::string(4 * 4097, '\0'), 0,
       "Form:       wide, 64-bit sizes (TALC64)\n", "Well formed\n"},
      {"a.patch", head + le64(1) + packet, 0,
       "Form:       wide, 64-bit sizes (TALP64, 1 packet declared)\n", "Well formed\n"},
      {"fewer.patch", head + le64(2) + packet, 1,
       "Form:       wide, 64-bit sizes (TALP64, 2 packets declared)\n",
       "Malformed: holds 1 packet, the header says 2\n"},
      {"more.patch", head + le64(0) + packet, 1,
       "Form:       wide, 64-bit sizes (TALP64, 0 packets declared)\n",
       "Malformed: holds 1 packet, the header says 0\n"},
      {"past_the_top.patch",
       head + le64(1) + le64(std::uint64_t{0} - (1 << 20)) + le64((1 << 20) + 100) +
           std::string((1 << 20) + 100, 'g'),
       1, "",
       "Malformed: packet 1 ends past the largest offset a file can have\n"},
  };
  // Only the status, the form line and the final verdict are checked, not the whole report. An
  // empty `form` always matches, because find("") returns 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_.path(c.name), c.bytes);
    const RunResult r = inspect({c.name});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.out.find(c.form), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with(c.verdict)) << r.out;
  }
}

// The verdict agrees with the tests' own reading of the format on patches
// that tald could have made, and on the same patches damaged in the ways a
// patch gets damaged: a packet moved, resized, reordered or added, or the
// file cut short.
TEST_F(InspectTest, VerdictsAgreeWithTheRulesOfTheFormat) {
  // A fixed seed makes every run build the same 200 patches. The mt19937 sequence is fixed by the
  // C++ standard, so it is the same on every platform.
  const unsigned seed = 0x1A5EC7;
  std::mt19937 rng(seed);
  // Returns a value in [0, n); n must be at least 1.
  const auto pick = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  // Block sizes of 1 and 7 test sizes that are not powers of two, and single-byte blocks.
  const std::uint32_t block_sizes[] = {1, 7, 512, 1024, 4096};
  int malformed = 0;
  for (int iteration = 0; iteration < 200; ++iteration) {
    const std::uint32_t block = block_sizes[pick(5)];
    // One time in five the file is empty. Otherwise it is below 20 000 bytes.
    const std::uint32_t file_size = pick(5) == 0 ? 0 : pick(20000);
    // Runs of changed blocks with unchanged ones between, as tald -p finds them.
    std::vector<Packet> packets;
    // Each packet starts 0 to 2 blocks in, spans 1 to 3 blocks, and is clipped at the file size,
    // so only a last packet can be short. Then 1 to 4 unchanged blocks follow. Example: block 512,
    // file 3 000, start at 512 with 2 blocks gives 512–1 536, and the next packet starts at 2 048
    // or later. At most 8 packets are made.
    for (std::uint64_t at = std::uint64_t{pick(3)} * block; at < file_size;) {
      const std::uint64_t end = std::min<std::uint64_t>(at + (1 + pick(3)) * block, file_size);
      // The data is left empty here and filled at the end, so that any length change below is
      // matched by the data written.
      packets.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(end - at), ""});
      at = end + (1 + pick(4)) * block;
      if (packets.size() == 8) break;
    }
    const std::size_t n = packets.size();
    // Cases 0–4 each try one kind of damage. The other three of the eight values leave the patch
    // as made, so both verdicts come up.
    switch (pick(8)) {
      // Moved or resized by whole blocks and a byte either way, in the 32
      // bits of a narrow patch.
      case 0:
        if (n > 0) {
          Packet& p = packets[pick(n)];
          // The sum stays in 32 bits, so an offset of 0 moved down one byte wraps to 4 294 967
          // 295. A move of 0 blocks and +1 − 1 byte changes nothing.
          p.offset = static_cast<std::uint32_t>(p.offset + pick(3) * block + pick(2) - pick(2));
        }
        break;
      case 1:
        if (n > 0) {
          Packet& p = packets[pick(n)];
          // A 1-byte packet shortened by one byte becomes empty, which is itself a broken rule.
          p.length = static_cast<std::uint32_t>(p.length + pick(2) * block + pick(2) - pick(2));
        }
        break;
      case 2:
        // The two indices may be equal. The swap then changes nothing and the patch can stay well
        // formed.
        if (n > 1) std::swap(packets[pick(n)], packets[pick(n)]);
        break;
      case 3:
        // Inserts an empty packet at any of n + 1 positions, with an offset from 0 to the file
        // size.
        packets.insert(packets.begin() + pick(n + 1), Packet{pick(file_size + 1), 0, ""});
        break;
      case 4:
        // Moves a packet to start at or past the file size.
        if (n > 0) packets[pick(n)].offset = file_size + pick(3) * block;
        break;
      default:
        break;
    }
    for (Packet& p : packets) p.data = std::string(p.length, 'g');
    std::string bytes = patch_bytes(file_size, block, packets);
    // One time in four the file is cut to 14 + pick(size − 13) bytes: somewhere from the whole
    // 14-byte header up to its full length. The header always survives, so the file stays a patch
    // (status 1 or 0), never an unreadable one (2).
    if (pick(4) == 0) bytes.resize(14 + pick(static_cast<std::uint32_t>(bytes.size() - 13)));

    const auto image = parse_patch(bytes);
    // The tests' own reading decides the expected verdict. No image means the bytes ended early;
    // otherwise broken_rule gives an empty string for a well-formed patch.
    const std::string rule = image ? broken_rule(*image) : "cut short";
    SCOPED_TRACE("iteration " + std::to_string(iteration) + ": " +
                 (rule.empty() ? "well formed" : rule));
    write_file(dir_.path("random.patch"), bytes);
    const RunResult r = inspect({"random.patch"});
    EXPECT_EQ(r.status, rule.empty() ? 0 : 1) << r.out << r.err;
    // Takes the first 10 characters of the last line, which starts after the newline before the
    // final one. Both "Well forme" and "Malformed:" are 10 characters long.
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1, 10),
              rule.empty() ? "Well forme" : "Malformed:");
    if (!rule.empty()) ++malformed;
  }
  // Both verdicts come up often enough to mean something.
  EXPECT_GT(malformed, 50);
  // Between 50 and 150 of the 200 patches must be malformed, so a reader that always answered one
  // way would fail.
  EXPECT_LT(malformed, 150);
}

// A long table shows its first and last 10 rows, unless --all: the packets
// of a patch, the ranges of a comparison. Both list every other block of
// 512 bytes in a file of 25 600.
TEST_F(InspectTest, LongTablesAreCut) {
  constexpr std::uint32_t kSize = 25600;
  constexpr std::uint32_t kSmall = 512;
  // Groups thousands with a space: 25 600 → "25 600", 1 024 → "1 024", 512 stays "512". Only
  // numbers below a million are grouped right.
  const auto group = [](std::uint32_t n) {
    char text[16];
    if (n < 1000) return std::to_string(n);
    std::snprintf(text, sizeof text, "%u %03u", n / 1000, n % 1000);
    return std::string(text);
  };
  struct Case {
    bool patch;  // or a comparison
    std::uint32_t rows;
    std::string more;
  };
  // Twenty rows are shown whole. Past 20, the table keeps the first 10 and the last 10 and counts
  // the rest. For 25 that is rows 1–10, "... 5 more", then rows 16–25.
  const Case cases[] = {
      {true, 20, ""},
      {true, 21, "... 1 more packet (--all lists them)\n"},
      {true, 25, "... 5 more packets (--all lists them)\n"},
      {false, 20, ""},
      {false, 21, "... 1 more range (--all lists them)\n"},
      {false, 25, "... 5 more ranges (--all lists them)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.patch ? "packets: " : "ranges: ") + std::to_string(c.rows));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> packets;
    // Changing one byte at the start of every other block makes those blocks differ between the
    // two checksum files. The unchanged block between them keeps each one a separate range.
    std::string changed(kSize, 'o');
    for (std::uint32_t i = 0; i < c.rows; ++i) {
      packets.push_back({i * 2 * kSmall, kSmall});
      changed[i * 2 * kSmall] = 'n';
    }
    // Room for the header row and up to 25 rows. Patch rows pad the index to 6 columns and range
    // rows to 5, to match their own header words.
    std::string rows[26];
    rows[0] = c.patch ? "packet  offset  length     end\n" : "range   start  length     end\n";
    for (std::uint32_t i = 1; i <= c.rows; ++i) {
      char row[64];
      const std::uint32_t start = (i - 1) * 2 * kSmall;
      std::snprintf(row, sizeof row,
                    c.patch ? "%6u  %6s     512  %6s\n" : "%5u  %6s     512  %6s\n", i,
                    group(start).c_str(), group(start + kSmall).c_str());
      rows[i] = row;
    }
    std::string all;
    for (std::uint32_t i = 0; i <= c.rows; ++i) all += rows[i];
    std::string cut = all;
    if (!c.more.empty()) {  // the header, 10 rows, the count, the last 10
      cut.clear();
      for (std::uint32_t i = 0; i <= 10; ++i) cut += rows[i];
      cut += c.more;
      // The last 10 rows are c.rows − 9 to c.rows.
      for (std::uint32_t i = c.rows - 9; i <= c.rows; ++i) cut += rows[i];
    }
    // c.rows blocks of 512 bytes out of 25 600 is c.rows · 2 percent. For example, 21 rows give 10
    // 752 bytes, 42.00%.
    const std::string bytes =
        group(c.rows * kSmall) + " bytes, " + std::to_string(c.rows * 2) + ".00% of the file\n";
    std::string head;
    std::string tail;
    std::vector<std::string> args;
    if (c.patch) {
      write_file(dir_.path("long.patch"), patch(packets, kSize, kSmall));
      args = {"long.patch"};
      head = "long.patch: patch\nFile size:  25 600 bytes\nBlock size: 512 bytes\n"
             "Form:       narrow, 32-bit sizes (TALPTH)\n";
      tail = "Packets:    " + std::to_string(c.rows) + "\nGood data:  " + bytes + "Well formed\n";
    } else {
      write_file(dir_.path("old.chk"), checksum_image(std::string(kSize, 'o'), kSmall));
      write_file(dir_.path("new.chk"), checksum_image(changed, kSmall));
      args = {"old.chk", "new.chk"};
      head =
          "Comparing old.chk with new.chk\nBlock size: 512 bytes\n"
          "File size:  25 600 bytes in both\n";
      tail = "Total:      " + std::to_string(c.rows) + " blocks differ in " +
             std::to_string(c.rows) + " ranges, " + bytes;
    }
    // A well-formed patch exits 0, while two checksum files that differ exit 1. --all changes only
    // the table, not the lines around it.
    const int status = c.patch ? 0 : 1;
    check(args, {head + cut + tail, "", status});
    args.push_back("--all");
    check(args, {head + all + tail, "", status});
  }
}

class CompareTest : public InspectTest {
 protected:
  CompareTest() {
    // Fills the file with a fixed byte pattern computed from each index.
    for (std::size_t i = 0; i < data_.size(); ++i) data_[i] = static_cast<char>(i * 7919 >> 3);
  }

  // data_ with the bytes [at, at + n) changed.
  std::string changed(std::size_t at, std::size_t n) const {
    // Needs at + n ≤ data_.size(). Inverting every bit makes each byte in the range surely differ
    // from the original.
    std::string copy = data_;
    for (std::size_t i = at; i < at + n; ++i) copy[i] = static_cast<char>(~copy[i]);
    return copy;
  }

  // Sized and zeroed here, before the constructor body fills it.
  std::string data_ = std::string(kFileSize, '\0');
};

// Two checksum files of one file: the differing blocks as byte ranges,
// merged into runs, any change of length, and a total.
TEST_F(CompareTest, DifferingBlocks) {
  std::string three_blocks = data_;
  // Bytes 1 500 and 2 048 fall in blocks 1 and 2, which merge into the range 1 024–3 072. Byte 5
  // 200 is in block 5, 5 120–6 144. That is 3 blocks and 3 072 bytes, 30.72%.
  for (const std::size_t at : {1500, 2048, 5200}) {  // in blocks 1, 2 and 5
    three_blocks[at] = static_cast<char>(~three_blocks[at]);
  }
  const std::string head =
      "Comparing old.chk with new.chk\n"
      "Block size: 1 024 bytes\n";
  const std::string table = "range   start  length     end\n";
  struct Case {
    std::string name;
    std::string old_data, new_data;
    Expected expected;
  };
  // When the sizes differ, the range runs to the larger size and the percentage is of the larger
  // file. For "longer", blocks 9 and 10 span 9 216–10 500, which is 1 284 bytes and 12.23% of 10
  // 500. For "shorter", 8 192–10 000 is 1 808 bytes, 18.08% of 10 000.
  const Case cases[] = {
      {"identical",
       data_,
       data_,
       {head + "File size:  10 000 bytes in both\nTotal:      no difference in 10 blocks\n", "",
        0}},
      {"runs of blocks",
       data_,
       three_blocks,
       {head + "File size:  10 000 bytes in both\n" + table +
            "    1   1 024   2 048   3 072\n"
            "    2   5 120   1 024   6 144\n"
            "Total:      3 blocks differ in 2 ranges, 3 072 bytes, 30.72% of the file\n",
        "", 1}},
      {"the short last block",
       data_,
       changed(9999, 1),
       {head + "File size:  10 000 bytes in both\n" + table +
            "    1   9 216     784  10 000\n"
            "Total:      1 block differs in 1 range, 784 bytes, 7.84% of the file\n",
        "", 1}},
      // Block 8 is whole in the old file and 808 bytes in the new; block 9
      // is gone.
      {"shorter",
       data_,
       data_.substr(0, 9000),
       {head + "File size:  10 000 -> 9 000 bytes, 1 000 shorter\n" + table +
            "    1   8 192   1 808  10 000\n"
            "Total:      2 blocks differ in 1 range, 1 808 bytes, 18.08% of the file\n",
        "", 1}},
      {"longer",
       data_,
       data_ + std::string(500, 'n'),
       {head + "File size:  10 000 -> 10 500 bytes, 500 longer\n" + table +
            "    1   9 216   1 284  10 500\n"
            "Total:      2 blocks differ in 1 range, 1 284 bytes, 12.23% of the file\n",
        "", 1}},
      {"emptied",
       data_,
       "",
       {head + "File size:  10 000 -> 0 bytes, 10 000 shorter\n" + table +
            "    1       0  10 000  10 000\n"
            "Total:      10 blocks differ in 1 range, 10 000 bytes, 100.00% of the file\n",
        "", 1}},
  };
  // Either form compares with either: only the entries count.
  const auto wide = [](const std::string& data) {
    // Rebuilds the wide header (magic, 64-bit size, 32-bit block size) and reuses the entries from
    // after the 14-byte narrow header. Both forms therefore carry the same entries.
    return "TALC64" + le64(data.size()) + le32(kBlock) + checksum_image(data, kBlock).substr(14);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All four pairings of narrow and wide must give the same report.
    for (const bool old_wide : {false, true}) {
      for (const bool new_wide : {false, true}) {
        SCOPED_TRACE(std::string(old_wide ? "wide" : "narrow") + " with " +
                     (new_wide ? "wide" : "narrow"));
        write_file(dir_.path("old.chk"),
                   old_wide ? wide(c.old_data) : checksum_image(c.old_data, kBlock));
        write_file(dir_.path("new.chk"),
                   new_wide ? wide(c.new_data) : checksum_image(c.new_data, kBlock));
        check({"old.chk", "new.chk"}, c.expected);
      }
    }
  }
}

TEST_F(CompareTest, FilesThatCannotBeCompared) {
  const std::string good = checksum_image(data_, kBlock);
  struct Case {
    std::string name;
    std::string new_bytes;
    std::string err;
  };
  // A short or long entry list makes the whole comparison fail with status 2, unlike inspecting a
  // single file, where it is malformed (1). Dropping 12 bytes removes 3 entries, and 4 extra bytes
  // add 1. A patch is refused here because only checksum files compare.
  const Case cases[] = {
      {"different block sizes", checksum_image(data_, 512),
       "Can't compare old.chk with new.chk: block sizes differ (1 024 and 512)\n"},
      {"a short list", good.substr(0, good.size() - 12),
       "Invalid checksum file (3 entries short): new.chk\n"},
      {"a long list", good + le32(0), "Invalid checksum file (1 entry too many): new.chk\n"},
      {"a patch", patch({{0, 1024}}), "Not a checksum file: new.chk\n"},
      {"neither", "plain text", "Not a checksum file: new.chk\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir_.path("old.chk"), good);
    write_file(dir_.path("new.chk"), c.new_bytes);
    // The old file is always good, so each message names new.chk, and standard output stays empty.
    check({"old.chk", "new.chk"}, {"", c.err, 2});
  }
}

// Pipes give no length up front: the lists are compared as they stream in,
// and one of the wrong length is still found, at its end.
TEST_F(CompareTest, ChecksumFilesFromPipes) {
  write_file(dir_.path("old.chk"), checksum_image(data_, kBlock));
  // Byte 5 000 is in block 4, so the one range expected is 4 096–5 120.
  write_file(dir_.path("new.chk"), checksum_image(changed(5000, 1), kBlock));
  const std::string good = checksum_image(data_, kBlock);
  // The good file is 14 + 10·4 = 54 bytes. Cut to 49, it holds 8 whole entries (up to byte 46) and
  // 3 bytes of entry 9.
  write_file(dir_.path("short.chk"), good.substr(0, good.size() - 5));
  // Bash passes each file through a pipe named /dev/fd/N, whose length is unknown until the end.
  // $0 is the tald-inspect binary.
  const std::string script = "\"$0\" <(cat \"$1\") <(cat \"$2\")";
  RunResult r = run_program(
      "/bin/bash", {"-c", script, TALD_INSPECT_BINARY, dir_.path("old.chk"), dir_.path("new.chk")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("    1   4 096   1 024   5 120\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Total:      1 block differs in 1 range, 1 024 bytes"), std::string::npos);

  // "2>&1 >/dev/null" sends standard error into the pipe to sed before standard output is dropped.
  // sed turns the changing descriptor number into PIPE. The status seen is sed's, so only the text
  // is checked.
  r = run_program("/bin/bash", {"-c", script + " 2>&1 >/dev/null | sed 's|/dev/fd/[0-9]*|PIPE|'",
                                TALD_INSPECT_BINARY, dir_.path("old.chk"), dir_.path("short.chk")});
  EXPECT_EQ(r.out, "Invalid checksum file (ends 3 bytes into entry 9, at byte 49): PIPE\n");
}

TEST_F(InspectTest, PatchAndChecksumFileFromPipes) {
  // Cut at 1 057 bytes, 3 bytes into packet 2's data, as in the cut_in_data case.
  write_file(dir_.path("cut.patch"), patch({{0, 1024}, {4096, 2048}}).substr(0, 1057));
  write_file(dir_.path("short.chk"), checksum_file(kFileSize, kBlock, 7));
  for (const char* name : {"cut.patch", "short.chk"}) {
    SCOPED_TRACE(name);
    const RunResult file = inspect({name});
    const RunResult piped = run_program(
        "/bin/sh", {"-c", "cat \"$1\" | \"$0\" /dev/stdin", TALD_INSPECT_BINARY, dir_.path(name)});
    EXPECT_EQ(piped.status, 1);
    // Compares from the first newline on, because the first line names the file, which is
    // /dev/stdin when piped.
    EXPECT_EQ(piped.out.substr(piped.out.find('\n')), file.out.substr(file.out.find('\n')));
  }
}

// Each cell is an equal share of the file: '#' all damaged, '+' partly,
// '.' clean.
TEST_F(InspectTest, DamageMap) {
  write_file(dir_.path("good.patch"), patch({{0, 1024}, {4096, 2048}, {9216, 784}}));
  // Cells of 500 bytes: 0–1 000 are damaged (##), 1 000–1 500 only partly (+), and 4 000–4 500
  // partly because the packet starts at 4 096. 9 000–9 500 is partly and 9 500–10 000 fully
  // damaged.
  const std::string map =
      "Damage map, 20 cells of 500 bytes (# damaged, + partly, . clean):\n"
      // 0-1024 | 4096-6144 | 9216-10000, in cells of 500 bytes.
      "##+.....+###+.....+#\n"
      "0             10 000\n";
  // --map forces the map even though output goes to a pipe here. The map comes after the totals
  // and before the verdict.
  RunResult r = inspect({"--map", "--width", "20", "good.patch"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Good data:  3 856 bytes, 38.56% of the file\n" + map + "Well formed\n"),
            std::string::npos)
      << r.out;
  // "--width=20" means the same as "--width 20", and the options may come before or after the
  // file.
  EXPECT_EQ(inspect({"--width=20", "--map", "good.patch"}).out, r.out);

  // The default width; 10 000 bytes do not divide into 64 equal cells.
  r = inspect({"--map", "good.patch"});
  // 10 000 / 64 = 156.25, so the cells are 156 or 157 bytes long. The scale line also marks 5 000
  // near the middle.
  EXPECT_NE(r.out.find("Damage map, 64 cells of 156 or 157 bytes (# damaged, + partly, . clean):\n"
                       "######+...................+############+..................+#####\n"
                       "0                               5 000                     10 000\n"),
            std::string::npos)
      << r.out;

  // A file smaller than the map gets a cell per byte.
  write_file(dir_.path("tiny.patch"), patch({{4, 4}}, 10, 4));
  r = inspect({"--map", "tiny.patch"});
  // A 10-byte file in blocks of 4 with a packet covering bytes 4–7 gives ten 1-byte cells, with
  // the four at 4–7 damaged.
  EXPECT_NE(r.out.find("Damage map, 10 cells of 1 byte (# damaged, + partly, . clean):\n"
                       "....####..\n"
                       "0    5  10\n"),
            std::string::npos)
      << r.out;
}

TEST_F(CompareTest, DamageMap) {
  write_file(dir_.path("old.chk"), checksum_image(data_, kBlock));
  write_file(dir_.path("new.chk"), checksum_image(changed(5000, 1), kBlock));
  const RunResult r = inspect({"old.chk", "new.chk", "--map", "--width", "10"});
  EXPECT_EQ(r.status, 1);
  // The changed block 4 spans 4 096–5 120, which touches cells 4 000–5 000 and 5 000–6 000 in
  // part, so both show '+'.
  EXPECT_NE(r.out.find("Damage map, 10 cells of 1 000 bytes (# damaged, + partly, . clean):\n"
                       "....++....\n"
                       "0   10 000\n"
                       "Total:      1 block differs"),
            std::string::npos)
      << r.out;
}

// Runs tald-inspect with its standard output on a new terminal, and
// returns what it wrote there, without the terminal's carriage returns.
std::string run_on_terminal(const std::vector<std::string>& args, const std::string& cwd) {
  // Opens the controlling end of a new pseudo-terminal. On any failure the function returns "no
  // terminal", which no expected report equals, so the test fails.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) return "no terminal";
  // Held open here too, so that the output waits in the terminal after the
  // program ends; it is far shorter than the terminal's buffer.
  const int screen = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
  // The strings in args live until execv runs; the casts only satisfy execv's signature.
  std::vector<char*> argv{const_cast<char*>(TALD_INSPECT_BINARY)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The terminal becomes the child's standard output. 126 marks a failed setup and 127 a failed
    // exec, so neither can be mistaken for a status tald-inspect reports.
    if (screen < 0 || ::dup2(screen, 1) < 0 || ::chdir(cwd.c_str()) != 0) _exit(126);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  // The output is read only after the child ends. The other end stays open until then, so its
  // output is not lost. The loop after the close reads until read returns 0 or fails.
  wait_for(pid);
  ::close(screen);
  std::string out;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(terminal, buffer, sizeof buffer)) > 0) out.append(buffer, got);
  ::close(terminal);
  // The terminal turns each "\n" into "\r\n". Removing the '\r' lets the text be compared with
  // output sent to a pipe.
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  return out;
}

// The map is for people: it comes by itself on a terminal, never in JSON.
TEST_F(InspectTest, MapOnATerminal) {
  // On a terminal the map is printed without --map, so the output there must equal piped output
  // with --map. --json leaves the map out even when --map is given.
  write_file(dir_.path("good.patch"), patch({{0, 1024}, {4096, 2048}, {9216, 784}}));
  const std::string piped = inspect({"good.patch"}).out;
  EXPECT_EQ(piped.find("Damage map"), std::string::npos);
  EXPECT_EQ(run_on_terminal({"good.patch"}, dir_.root()), inspect({"good.patch", "--map"}).out);
  const std::string json = run_on_terminal({"good.patch", "--json", "--map"}, dir_.root());
  EXPECT_EQ(json.find("Damage map"), std::string::npos);
  EXPECT_EQ(json.substr(0, 2), "{\n");
}

// The help text, printed whole to standard output with status 0.
const char kHelp[] =
    "Usage: tald-inspect [OPTION]... FILE\n"
    "  or:  tald-inspect [OPTION]... OLD.chk NEW.chk\n"
    "Explains a checksum file or a patch made by tald, or compares two checksum\n"
    "files of one file and lists the byte ranges whose blocks differ.\n"
    "It only reads; nothing is written.\n"
    "\n"
    "  --all        list every packet or range (a table of more than 20 rows\n"
    "               shows the first 10 and the last 10)\n"
    "  --map        print the damage map even when standard output is not a\n"
    "               terminal\n"
    "  --width N    cells in the damage map, 1 to 1000 (default 64)\n"
    "  --json       print the facts as one JSON object, without a map\n"
    "  -h, --help   print this help and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Exit status: 0 if the file is well formed (for two files: they are the\n"
    "same), 1 if a checksum file or patch is malformed or the two differ, 2 if a\n"
    "file cannot be read or is neither a checksum file nor a patch, or if the\n"
    "report cannot be written.\n";

TEST_F(InspectTest, CommandLine) {
  write_file(dir_.path("a.chk"), checksum_file(kFileSize, kBlock, 10));
  // Every usage error ends with this line on standard error and exits 2.
  const std::string try_help = "Try 'tald-inspect --help' for more information.\n";
  const std::string no_files = "Give one file to inspect, or two checksum files to compare\n";
  struct Case {
    std::vector<std::string> args;
    Expected expected;
  };
  // -h wins over an invalid option given after it. Options alone, or three files, count as the
  // wrong number of files. A width must be a plain number from 1 to 1 000, so "8k" is refused, not
  // read as 8.
  const Case cases[] = {
      {{"--help"}, {kHelp, "", 0}},
      {{"a.chk", "-h", "--bogus"}, {kHelp, "", 0}},
      {{"--version"},
       {"tald-inspect (Tessaldor) 0.3.1.76\n"
        "Free software under the MIT License; it comes with no warranty.\n",
        "", 0}},
      {{}, {"", no_files + try_help, 2}},
      {{"--all", "--map"}, {"", no_files + try_help, 2}},
      {{"a.chk", "a.chk", "a.chk"}, {"", no_files + try_help, 2}},
      {{"a.chk", "--bogus"}, {"", "Invalid option: --bogus\n" + try_help, 2}},
      {{"-a", "a.chk"}, {"", "Invalid option: -a\n" + try_help, 2}},
      {{"a.chk", "--width"}, {"", "Option --width needs a number of cells\n" + try_help, 2}},
      {{"a.chk", "--width", "0"},
       {"", "Invalid width (0): give a number of cells from 1 to 1 000\n" + try_help, 2}},
      {{"a.chk", "--width=1001"},
       {"", "Invalid width (1001): give a number of cells from 1 to 1 000\n" + try_help, 2}},
      {{"a.chk", "--width", "8k"},
       {"", "Invalid width (8k): give a number of cells from 1 to 1 000\n" + try_help, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    check(c.args, c.expected);
  }
  // After "--" a name that looks like an option is a file.
  write_file(dir_.path("--all"), checksum_file(kFileSize, kBlock, 10));
  // "--" ends the options, so "--all" after it is the name of a file, and the report starts with
  // that name.
  const RunResult r = inspect({"--", "--all"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "--all: checksum file");
}

// Whatever it was asked for, a report that cannot be written is trouble,
// and the message gives the reason of the write that failed. A short report
// fails only when it is flushed at the end, a long one (over stdio's 4 KiB
// buffer) also while it is written.
TEST_F(InspectTest, ReportsThatCannotBeWritten) {
  // The test needs /dev/full, where every write fails with ENOSPC.
  TALD_LINUX_ONLY("/dev/full");
  const auto to_full = [&](const std::vector<std::string>& args) {
    // exec replaces the shell, so the status seen is tald-inspect's own.
    std::vector<std::string> shell = {"-c", "exec \"$0\" \"$@\" > /dev/full", TALD_INSPECT_BINARY};
    shell.insert(shell.end(), args.begin(), args.end());
    const RunResult r = run_program("/bin/sh", shell, in_dir_);
    EXPECT_EQ(r.err,
              "Can't write to standard output: " + std::string(std::strerror(ENOSPC)) + "\n");
    EXPECT_EQ(r.status, 2);
  };
  write_file(dir_.path("a.chk"), checksum_file(kFileSize, kBlock, 10));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> packets;
  // 300 packets of 16 bytes, one every 32 bytes in a 9 600-byte file, with one 16-byte block
  // between each. With --all the table far outgrows a 4 KiB buffer.
  for (std::uint32_t i = 0; i < 300; ++i) packets.push_back({i * 32, 16});
  write_file(dir_.path("long.patch"), patch(packets, 9600, 16));
  // Covers help, version, one file, a comparison, JSON, and a long report; each must give the same
  // error and status 2.
  const std::vector<std::string> cases[] = {
      {"--help"},
      {"--version"},
      {"a.chk"},
      {"a.chk", "a.chk"},
      {"--json", "a.chk"},
      {"long.patch", "--all", "--map"},
      {"--json", "long.patch"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    to_full(args);
  }

  // Where the last line of a report straddles the end of a buffer, stdio
  // drops the rest of it and has nothing left to flush at the end: only the
  // write that failed knew why. Among these lengths, some end so.
  const std::string same(12800, 'o');
  write_file(dir_.path("old.chk"), checksum_image(same, 16));
  // Each extra range adds one table row, so the report's length steps through 32 sizes. The
  // changed byte at every 32 bytes marks every other 16-byte block as differing.
  for (std::size_t ranges = 256; ranges < 288; ++ranges) {
    SCOPED_TRACE(std::to_string(ranges) + " ranges");
    std::string changed = same;
    for (std::size_t i = 0; i < ranges; ++i) changed[i * 32] = 'n';
    write_file(dir_.path("new.chk"), checksum_image(changed, 16));
    to_full({"--all", "old.chk", "new.chk"});
  }
}

}  // namespace
}  // namespace tald::testing
