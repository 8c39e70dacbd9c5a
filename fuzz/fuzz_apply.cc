// The applier on arbitrary patches and files. Input: two bytes giving the
// patch's length, the patch, then the file to repair. Whatever the patch
// holds, the applier must do exactly what it says and nothing more: leave
// the file alone when the patch breaks off inside a packet, holds another
// number of packets than it says, reaches past 2^63 - 1, would leave a gap
// or a file shorter than file_size; otherwise write each packet's data at
// its offset and cut the file to file_size if longer.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "patch/patch.h"

using namespace tald::fuzz;

namespace {

// Expected contents are built only for files this small; larger results
// (from offsets near 4 GiB) are checked by size.
constexpr std::uint64_t kCompareLimit = std::uint64_t{1} << 20;
// Past this a write may meet the file system's own limit and fail midway.
constexpr std::uint64_t kWriteLimit = std::uint64_t{1} << 40;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string patch_path = scratch_path("patch");
  static const std::string file_path = scratch_path("file");
  // Not a structured binding: a lambda below captures `before`.
  const auto halves = split_in_two(data, size);
  const auto& patch = halves.first;
  const auto& before = halves.second;
  write_bytes(patch_path, patch);
  write_bytes(file_path, before);

  int result;
  {
    Quiet quiet;
    result = tald::apply_patch_file(file_path.c_str(), patch_path.c_str());
  }
  check(result == 0 || result == -1, "result is neither 0 nor -1", static_cast<unsigned>(result));
  const auto after_size = size_of(file_path);
  check(after_size.has_value(), "the file to repair is gone");

  // Named in the capture: clang before 16 cannot capture a structured binding.
  const auto unchanged = [&, &before = before](const char* what) {
    check(result == -1, what);
    check(*after_size == before.size(), "a refused patch changed the size", *after_size);
    check(read_bytes(file_path) == std::vector<std::uint8_t>(before.begin(), before.end()),
          "a refused patch changed the file");
  };
  // A patch that breaks off inside a packet is refused before any write.
  const auto parsed = read_patch(patch);
  if (!parsed || parsed->cut_inside_packet || parsed->out_of_reach ||
      (parsed->header.wide && parsed->packets.size() != parsed->header.packet_count)) {
    unchanged("an unusable or broken patch was accepted");
    return 0;
  }

  std::uint64_t named_end = before.size();
  for (const Packet& p : parsed->packets) {
    if (p.present > 0) named_end = std::max<std::uint64_t>(named_end, p.offset + p.present);
  }
  const std::uint64_t file_size = parsed->header.file_size;
  // A packet that starts beyond the file's end so far leaves a gap of zeros:
  // the patch was made for another file. So does one that leaves it short.
  bool gap = false;
  std::uint64_t end = before.size();
  for (const Packet& p : parsed->packets) {
    if (p.length == 0) continue;
    gap = gap || p.offset > end;
    end = std::max<std::uint64_t>(end, p.offset + p.length);
  }
  if (named_end < file_size || gap) {
    unchanged("a patch for another file was accepted");
    return 0;
  }
  if (named_end > kWriteLimit) return 0;
  check(result == 0, "a whole patch failed");
  check(*after_size <= named_end, "lengthened beyond what the packets brought", *after_size,
        named_end);
  const std::uint64_t expected_size = std::min(named_end, file_size);
  check(*after_size == expected_size, "wrong size after the repair", *after_size, expected_size);

  if (expected_size > kCompareLimit) return 0;
  std::vector<std::uint8_t> expected(expected_size, 0);
  std::copy_n(before.begin(), std::min<std::uint64_t>(before.size(), expected_size),
              expected.begin());
  for (const Packet& p : parsed->packets) {
    if (p.offset >= expected_size) continue;
    const std::size_t n = std::min<std::uint64_t>(p.present, expected_size - p.offset);
    std::memcpy(expected.data() + p.offset, patch.data() + p.data_pos, n);
  }
  check(read_bytes(file_path) == expected, "the repaired file differs from what the patch says");
  return 0;
}
