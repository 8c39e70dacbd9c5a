// The patch maker on arbitrary checksum files and good copies. Input: two
// bytes giving the checksum file's length, the checksum file, then the good
// copy. Every patch it keeps must follow the format's rules, carry the good
// copy's bytes, and leave out exactly the blocks whose stored checksum
// matches; it may refuse only an unusable checksum file or identical copies.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz_support.h"
#include "patch/patch.h"

using namespace tald::fuzz;

namespace {

struct Case {
  Header header;  // of the checksum file
  Bytes checks;   // the checksum file
  Bytes good;

  std::uint64_t block_count() const {
    return (good.size() + header.block_size - 1) / header.block_size;
  }

  // Whether block `index` of the good copy has a stored checksum, and it
  // matches.
  bool matches(std::uint64_t index) const {
    const std::uint64_t b = header.block_size;
    const std::uint64_t start = index * b;
    const Bytes block = good.subspan(start, std::min<std::uint64_t>(b, good.size() - start));
    return index < (checks.size() - header.size) / 4 &&
           reference_crc32(block) == load_le32(checks.data() + header.size + 4 * index);
  }

  bool identical() const {
    if (header.file_size != good.size()) return false;
    for (std::uint64_t i = 0; i < block_count(); ++i) {
      if (!matches(i)) return false;
    }
    return true;
  }
};

void check_patch(Bytes patch, const Case& c) {
  const auto parsed = read_patch(patch);
  check(parsed.has_value(), "the patch has no valid header");
  check(!parsed->cut_inside_packet, "the patch is cut short");
  const Header& h = parsed->header;
  // Inputs this small take the narrow form, whatever the checksum file's.
  check(!h.wide, "a wide patch of a small good copy");
  check(h.file_size == c.good.size(), "file_size is not the good copy's size", h.file_size,
        c.good.size());
  check(h.block_size == c.header.block_size, "block_size differs from the checksum file's",
        h.block_size, c.header.block_size);
  check(!c.identical(), "a patch of identical copies");

  const std::uint64_t b = h.block_size;
  const std::uint64_t s = h.file_size;
  std::size_t pos = 14;
  std::uint64_t previous_end = 0;
  std::uint64_t next_block = 0;  // first block not yet checked
  for (std::size_t i = 0; i < parsed->packets.size(); ++i) {
    const Packet& p = parsed->packets[i];
    const std::uint64_t end = p.offset + p.length;
    check(p.data_pos == pos + 8, "packets are not back to back");
    pos = p.data_pos + p.length;
    check(p.offset % b == 0, "offset not on a block boundary", p.offset, b);
    check(p.length >= 1, "empty packet", i);
    check(end <= s, "packet runs past file_size", end, s);
    check(end == s || p.length % b == 0, "partial block before the end", p.offset, p.length);
    check(end != s || i + 1 == parsed->packets.size(), "packet at the end is not last", i);
    check(i == 0 || p.offset >= previous_end + b, "packets not a block apart", p.offset,
          previous_end);
    check(std::memcmp(patch.data() + p.data_pos, c.good.data() + p.offset,
                      static_cast<std::size_t>(p.length)) == 0,
          "packet data is not the good copy's", p.offset);
    for (; next_block * b < p.offset; ++next_block) {
      check(c.matches(next_block), "a differing block was left out", next_block);
    }
    for (; next_block * b < end; ++next_block) {
      check(!c.matches(next_block), "a matching block was sent", next_block);
    }
    previous_end = end;
  }
  check(pos == patch.size(), "bytes after the last packet", pos, patch.size());
  for (; next_block < c.block_count(); ++next_block) {
    check(c.matches(next_block), "a differing block was left out", next_block);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string checks_path = scratch_path("chk");
  static const std::string good_path = scratch_path("good");
  static const std::string patch_path = scratch_path("patch");
  const auto [checks, good] = split_in_two(data, size);
  const auto header = read_header(checks, "TALCHK", "TALC64");
  write_bytes(checks_path, checks);
  write_bytes(good_path, good);
  std::remove(patch_path.c_str());

  int result;
  {
    Quiet quiet;
    result = tald::create_patch_file(good_path.c_str(), checks_path.c_str(), patch_path.c_str());
  }
  check(result == 0 || result == -1, "result is neither 0 nor -1", static_cast<unsigned>(result));
  if (result == -1) {
    check(!size_of(patch_path).has_value(), "a failed run left a patch behind");
  }
  if (!header || header->block_size == 0) {
    check(result == -1, "an unusable checksum file was accepted");
    return 0;
  }
  const Case c{*header, checks, good};
  if (result == -1) {
    check(c.identical(), "refused to patch copies that differ");
    return 0;
  }
  check_patch(read_bytes(patch_path), c);
  return 0;
}
