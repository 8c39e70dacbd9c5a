// What the fuzz targets share: scratch files of this process's own, tald's
// messages kept off the terminal, failures that still get reported, and
// readers of the file formats written apart from tald's own.
#ifndef TALD_FUZZ_FUZZ_SUPPORT_H_
#define TALD_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tald::fuzz {

using Bytes = std::span<const std::uint8_t>;

// path of name in a directory made for this process (mkdtemp) and removed
// at exit, so parallel fuzzing jobs never share a file.
std::string scratch_path(const char* name);

void write_bytes(const std::string& path, Bytes bytes);
std::vector<std::uint8_t> read_bytes(const std::string& path);
// Size of path, or nullopt if it does not exist.
std::optional<std::uint64_t> size_of(const std::string& path);

// While one is alive, standard output and error go to /dev/null.
// Sanitizer reports and check() failures still reach the real stderr.
class Quiet {
 public:
  Quiet();
  ~Quiet();
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;
};

// Reports a broken expectation on the real stderr and aborts, which both
// libFuzzer and CTest count as a failure.
[[noreturn]] void fail(const char* what, std::uint64_t a = 0, std::uint64_t b = 0);
inline void check(bool ok, const char* what, std::uint64_t a = 0, std::uint64_t b = 0) {
  if (!ok) fail(what, a, b);
}

// The input cut in two: the first two bytes (little-endian) give the length
// of the first part, capped at what is there; the rest is the second part.
struct Halves {
  Bytes first;
  Bytes second;
};
Halves split_in_two(const std::uint8_t* data, std::size_t size);

std::uint32_t load_le32(const std::uint8_t* p);
std::uint64_t load_le64(const std::uint8_t* p);

// CRC-32/ISO-HDLC, bit by bit: slow, short and independent of tald's kernels.
std::uint32_t reference_crc32(Bytes bytes);

struct Header {
  std::uint64_t file_size;
  std::uint32_t block_size;
  bool wide = false;
  std::uint64_t packet_count = 0;  // of a wide patch
  std::size_t size = 14;           // bytes of the header
};
// The header of a checksum file ("TALCHK", "TALC64") or patch ("TALPTH",
// "TALP64"), if bytes start with one of the two magics and hold the whole
// header.
std::optional<Header> read_header(Bytes bytes, const char* narrow_magic, const char* wide_magic);

// A packet as far as the patch holds it: `present` counts the data bytes
// actually there, fewer than `length` when the patch ends inside the data.
struct Packet {
  std::uint64_t offset;
  std::uint64_t length;
  std::size_t data_pos;  // index of the data in the patch
  std::size_t present;
  bool operator==(const Packet&) const = default;
};
struct LenientPatch {
  Header header;
  std::vector<Packet> packets;
  bool cut_inside_packet = false;  // ends inside an offset, a length or data
  bool out_of_reach = false;       // a packet ends past 2^63 - 1
};
// Reads a patch the way a careful applier would, keeping every packet that
// at least has its offset and length. nullopt when the header is unusable
// (short, wrong magic, or block size 0).
std::optional<LenientPatch> read_patch(Bytes bytes);

// One entry of tald-tree's tree checksum file or tree patch, as the man
// page lays them out: kind 1 file, 2 directory, 3 symlink, 4 extra.
struct TreeItem {
  std::string path;
  int kind = 0;
  std::uint32_t mode = 0;     // a file's or directory's, where the form has it
  std::uint64_t size = 0;     // a file's
  std::string target;         // a symlink's
  std::vector<std::uint8_t> checksums;  // a checksum file's file entry
  std::vector<Packet> packets;  // a patch's file entry; data_pos as in read_patch
  bool operator==(const TreeItem& other) const;
};

// A tree checksum file ("TALTRC", or "TALTRM" with bits), if it keeps every
// rule: paths within the tree in walk order, each below a directory listed
// before it, known kinds, whole entries, as many as its header says.
std::optional<std::vector<TreeItem>> read_tree_checksums(Bytes bytes);

// What is wrong with a tree patch, in the terms tald-tree -f reports.
enum class TreeFault { kNone, kInvalid, kPacketSize, kPacketContent };
struct TreePatchImage {
  TreeFault fault = TreeFault::kNone;
  std::uint32_t block_size = 0;
  std::vector<TreeItem> entries;  // those read whole before the fault
};
// A tree patch ("TALTRP"), read up to its first fault.
TreePatchImage read_tree_patch(Bytes bytes);

}  // namespace tald::fuzz

#endif  // TALD_FUZZ_FUZZ_SUPPORT_H_
