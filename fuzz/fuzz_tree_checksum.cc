// tald-tree's tree checksum file reader, both forms ("TALTRC", "TALTRM"),
// on arbitrary bytes, held against a reading written apart from it from
// the man page's layout: it must take exactly the files that keep every
// rule, and yield their entries as they stand.
#include <cstdint>
#include <string>
#include <vector>

#include "common/file.h"
#include "fuzz_support.h"
#include "tree/tree_checksum_reader.h"

using namespace tald::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = scratch_path("tree.chk");
  const Bytes bytes(data, size);
  write_bytes(path, bytes);
  const auto expected = read_tree_checksums(bytes);

  tald::InputFile in = tald::InputFile::open(path.c_str());
  check(static_cast<bool>(in), "cannot open the scratch file");
  tald::TreeChecksumReader reader(in);
  std::vector<TreeItem> items;
  bool whole = reader.start();
  if (whole) {
    tald::StoredEntry entry;
    while (whole && reader.next(entry)) {
      TreeItem item{entry.path, static_cast<int>(entry.kind), entry.mode, entry.size,
                    entry.target, {}, {}};
      if (entry.kind == tald::EntryKind::kFile) {
        // The checksums follow, as many as the size calls for; a file that
        // holds fewer is cut short.
        const std::uint64_t blocks = reader.blocks_of(entry);
        whole = blocks <= size / 4;
        if (whole) {
          item.checksums.resize(static_cast<std::size_t>(blocks * 4));
          whole = in.read(item.checksums.data(), item.checksums.size()) == item.checksums.size();
        }
      }
      if (whole) items.push_back(std::move(item));
    }
    whole = whole && !reader.invalid() && in.error() == 0;
  }
  check(in.error() == 0, "a read of the scratch file failed");
  check(whole == expected.has_value(), "the reader and the layout disagree on the file",
        whole, expected.has_value());
  if (whole) {
    check(items.size() == expected->size(), "another number of entries", items.size(),
          expected->size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      check(items[i] == (*expected)[i], "an entry differs from the layout's", i);
    }
  }
  return 0;
}
