// tald-tree's tree patch reader on arbitrary bytes, held against a reading
// written apart from it from the man page's layout: the same entries and
// packets up to the first fault, and that fault, as -f reports it. Packet
// data is read over and sought over in turn, as -f does both.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/file.h"
#include "fuzz_support.h"
#include "tree/tree_patch_reader.h"

using namespace tald::fuzz;

namespace {

TreeFault fault_of(tald::PatchFault fault) {
  switch (fault) {
    case tald::PatchFault::kNone:
      return TreeFault::kNone;
    case tald::PatchFault::kPacketSize:
      return TreeFault::kPacketSize;
    case tald::PatchFault::kPacketContent:
      return TreeFault::kPacketContent;
    default:
      return TreeFault::kInvalid;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = scratch_path("tree.patch");
  const Bytes bytes(data, size);
  write_bytes(path, bytes);
  const TreePatchImage expected = read_tree_patch(bytes);

  tald::InputFile in = tald::InputFile::open(path.c_str());
  check(static_cast<bool>(in), "cannot open the scratch file");
  // Small, so that both ways over packet data are taken.
  std::array<std::uint8_t, 16> scratch;
  tald::TreePatchReader reader(in, size, scratch);
  std::vector<TreeItem> items;
  if (reader.read_header()) {
    check(reader.block_size() == expected.block_size, "another block size");
    tald::TreeEntry entry;
    while (reader.next_entry(entry)) {
      TreeItem item{entry.path, static_cast<int>(entry.kind), entry.mode, entry.size,
                    entry.target, {}, {}};
      tald::PatchPacket packet;
      while (reader.next_packet(packet)) {
        const std::uint64_t at = reader.position();
        item.packets.push_back({packet.offset, packet.length, static_cast<std::size_t>(at),
                                static_cast<std::size_t>(packet.length)});
        if (item.packets.size() % 2 == 1) {
          reader.skip_data(packet.length);
          continue;
        }
        std::vector<std::uint8_t> got(static_cast<std::size_t>(packet.length));
        check(in.read(got.data(), got.size()) == got.size(), "packet data the reader let by is not there");
        check(std::equal(got.begin(), got.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at)),
              "packet data read is not the patch's", at);
        reader.data_read(packet.length);
      }
      items.push_back(std::move(item));
    }
  }
  check(fault_of(reader.fault()) == expected.fault, "another fault than the layout's",
        static_cast<unsigned>(fault_of(reader.fault())), static_cast<unsigned>(expected.fault));
  check(items.size() == expected.entries.size(), "another number of entries", items.size(),
        expected.entries.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    check(items[i] == expected.entries[i], "an entry differs from the layout's", i);
  }
  return 0;
}
