// Tree checksum files and tree patches, read once from front to back like
// the files of one file: entries go to the report as they are read, and the
// checksums and packet data of a file are passed over or compared in step.
#include <array>
#include <cstdint>
#include <string>

#include "common/le.h"
#include "inspect/block_compare.h"
#include "inspect/format.h"
#include "inspect/input.h"
#include "inspect/inspect.h"
#include "inspect/messages.h"
#include "inspect/patch_checker.h"
#include "tree/tree_format.h"

namespace tald::inspect {

namespace {

// Longer paths and link targets than any system takes are read no further:
// their length field is more likely damage than a name.
constexpr std::uint32_t kMaxName = 65536;

std::uint64_t blocks_of(std::uint64_t size, std::uint32_t block_size) {
  return size / block_size + (size % block_size != 0 ? 1 : 0);
}

// Reads the entries of a tree file in order and holds the first fault that
// stops the reading: a cut, an unknown kind, a name too long. Faults that
// leave the rest readable (a bad path, an entry out of order) are the
// caller's to note.
class EntryReader {
 public:
  enum Result {
    kEntry,
    kEnd,      // the clean end, between two entries
    kBad,      // fault() says why; nothing more can be read
    kTrouble   // a read failed; reported
  };

  explicit EntryReader(Input& in)
      : in_(in), patch_(in.kind() == Kind::kTreePatch), modes_(in.tree_header().modes) {}

  // The next entry's fixed part: everything but a file's checksums or
  // packets, which the caller reads next.
  Result next(TreeEntry& entry) {
    entry = TreeEntry{};
    entry.index = ++index_;
    std::uint8_t bytes[8];
    const std::size_t got = in_.read(bytes, 4);
    if (in_.error() != 0) return trouble();
    if (got == 0) {
      --index_;
      return kEnd;
    }
    if (got < 4) return cut("path length", got);
    const std::uint32_t path_length = load_le32(std::span(bytes).first<4>());
    if (path_length > kMaxName) return has("a path " + count(path_length, "byte", "bytes") + " long");
    if (!name(entry.path, path_length, "path")) return done_;
    if (!field(bytes, 1, "kind")) return done_;
    const std::uint8_t kind = bytes[0];
    if (kind < 1 || kind > (patch_ ? 4 : 3)) return has("kind " + std::to_string(kind));
    entry.kind = static_cast<EntryKind>(kind);
    switch (entry.kind) {
      case EntryKind::kFile:
        if (modes_ && !u32(entry.mode, "permission bits")) return done_;
        if (!u64(entry.size, "size")) return done_;
        if (patch_ && !u64(entry.packets, "packet count")) return done_;
        break;
      case EntryKind::kDirectory:
        if (modes_ && !u32(entry.mode, "permission bits")) return done_;
        break;
      case EntryKind::kSymlink: {
        std::uint32_t length = 0;
        if (!u32(length, "target length")) return done_;
        if (length > kMaxName) return has("a link target " + count(length, "byte", "bytes") + " long");
        if (!name(entry.target, length, "target")) return done_;
        break;
      }
      case EntryKind::kExtra:
        break;
    }
    return kEntry;
  }

  // Passes over n bytes of the present entry's `part`.
  Result skip(std::uint64_t n, const char* part) {
    const std::uint64_t got = in_.skip(n);
    if (in_.error() != 0) return trouble();
    return got < n ? cut(part, got) : kEntry;
  }

  // Reads n bytes of the present entry's `part`; false with the result in
  // done() when they are not there.
  bool field(void* buf, std::size_t n, const char* part) {
    const std::size_t got = in_.read(buf, n);
    if (in_.error() != 0) {
      done_ = trouble();
      return false;
    }
    if (got < n) {
      done_ = cut(part, got);
      return false;
    }
    return true;
  }

  // A cut into the present entry, got bytes into its part.
  Result cut(const char* part, std::uint64_t got) {
    const std::string where = "entry " + grouped(index_) + "'s " + part;
    return bad((got == 0 ? "ends before " + where
                         : "ends " + count(got, "byte", "bytes") + " into " + where) +
               ", at byte " + grouped(in_.position()));
  }

  std::uint64_t entries() const { return index_; }
  const std::string& fault() const { return fault_; }

 private:
  Result bad(const std::string& text) {
    fault_ = text;
    return done_ = kBad;
  }

  // "entry 4 has kind 9"
  Result has(const std::string& what) { return bad("entry " + grouped(index_) + " has " + what); }

  Result trouble() {
    in_.report_error();
    return done_ = kTrouble;
  }

  bool u32(std::uint32_t& value, const char* part) {
    std::uint8_t bytes[4];
    if (!field(bytes, 4, part)) return false;
    value = load_le32(bytes);
    return true;
  }

  bool u64(std::uint64_t& value, const char* part) {
    std::uint8_t bytes[8];
    if (!field(bytes, 8, part)) return false;
    value = load_le64(bytes);
    return true;
  }

  bool name(std::string& text, std::uint32_t length, const char* part) {
    text.resize(length);
    return field(text.data(), length, part);
  }

  Input& in_;
  const bool patch_;
  const bool modes_;
  std::uint64_t index_ = 0;
  Result done_ = kEntry;
  std::string fault_;
};

// The rules every entry keeps whatever its kind: a path within the tree,
// after the one before it in the walk's order.
std::string path_fault(const TreeEntry& entry, const std::string* previous) {
  const std::string which = "entry " + grouped(entry.index) + " (" + printable(entry.path) + ")";
  if (!valid_tree_path(entry.path)) return which + " has a path outside the tree or not in its form";
  if (previous != nullptr && compare_tree_paths(*previous, entry.path) >= 0) {
    return which + (*previous == entry.path ? " repeats the entry before it"
                                            : " is out of order, after " + printable(*previous));
  }
  return "";
}

void add_fault(TreeSummary& summary, std::uint64_t entry, const std::string& text) {
  if (summary.faults++ == 0) {
    summary.first_fault = text;
    summary.fault_entry = entry;
  }
}

void count_kind(TreeSummary& summary, const TreeEntry& entry) {
  ++summary.entries;
  switch (entry.kind) {
    case EntryKind::kFile:
      ++summary.files;
      summary.file_bytes += entry.size;
      break;
    case EntryKind::kDirectory:
      ++summary.directories;
      break;
    case EntryKind::kSymlink:
      ++summary.symlinks;
      break;
    case EntryKind::kExtra:
      ++summary.extras;
      break;
  }
}

// A file's packets in a tree patch, checked as a wide patch's are.
EntryReader::Result read_packets(Input& in, std::uint32_t block_size, TreeEntry& entry,
                                 TreeSummary& summary) {
  FileHeader header{FileKind::kPatch, Form::kWide, entry.size, block_size, entry.packets};
  PatchChecker checker(header);
  const std::string prefix = "entry " + grouped(entry.index) + ", ";
  EntryReader::Result result = EntryReader::kEntry;
  for (std::uint64_t index = 1; index <= entry.packets; ++index) {
    std::uint8_t head[16];
    const std::size_t got = in.read(head, sizeof head);
    if (in.error() != 0) {
      in.report_error();
      return EntryReader::kTrouble;
    }
    if (got < sizeof head) {
      checker.cut(index, got < 8 ? got : got - 8, got < 8 ? "offset" : "length", in.position());
      result = EntryReader::kBad;
      break;
    }
    const PatchPacket packet = decode_packet_head(Form::kWide, head);
    checker.check(index, packet.offset, packet.length);
    const std::uint64_t present = in.skip(packet.length);
    if (in.error() != 0) {
      in.report_error();
      return EntryReader::kTrouble;
    }
    entry.data_bytes += present;
    if (present < packet.length) {
      checker.cut(index, present, "data", in.position());
      result = EntryReader::kBad;
      break;
    }
  }
  const PatchSummary& packets = checker.summary();
  if (packets.faults > 0) add_fault(summary, entry.index, prefix + packets.first_fault);
  summary.faults += packets.faults > 0 ? packets.faults - 1 : 0;
  summary.data_bytes += entry.data_bytes;
  return result;
}

}  // namespace

Status inspect_tree_file(Input& in, Report& report) {
  const bool patch = in.kind() == Kind::kTreePatch;
  const TreeHeader& header = in.tree_header();
  report.tree_begin({in.path(), patch, header.modes, header.block_size, header.entries});
  EntryReader reader(in);
  TreeSummary summary;
  TreeEntry entry;
  std::string previous;
  bool ended = false;
  for (;;) {
    const EntryReader::Result result = reader.next(entry);
    if (result == EntryReader::kTrouble) return kTrouble;
    if (result == EntryReader::kEnd) {
      ended = true;
      break;
    }
    if (result == EntryReader::kBad) {
      add_fault(summary, reader.entries(), reader.fault());
      break;
    }
    const std::string fault = path_fault(entry, summary.entries > 0 ? &previous : nullptr);
    if (!fault.empty()) add_fault(summary, entry.index, fault);
    previous = entry.path;
    EntryReader::Result rest = EntryReader::kEntry;
    if (entry.kind == EntryKind::kFile) {
      rest = patch ? read_packets(in, header.block_size, entry, summary)
                   : reader.skip(blocks_of(entry.size, header.block_size) * 4, "checksums");
    }
    if (rest == EntryReader::kTrouble) return kTrouble;
    count_kind(summary, entry);
    report.tree_entry(entry);
    if (rest == EntryReader::kBad) {
      if (!patch) add_fault(summary, entry.index, reader.fault());
      break;
    }
  }
  if (ended && summary.entries != header.entries) {
    add_fault(summary, std::min(summary.entries, header.entries) + 1,
              "holds " + count(summary.entries, "entry", "entries") + ", the header says " +
                  grouped(header.entries));
  }
  report.tree_end(summary);
  return summary.faults == 0 ? kWellFormed : kFaulty;
}

namespace {

// One side of a comparison: its reader and the entry it stands at.
struct Side {
  explicit Side(Input& input) : in(input), reader(input) {}

  // Moves to the next entry; false after a reported failure.
  bool advance() {
    const bool first = !started;
    started = true;
    previous = entry.path;
    switch (reader.next(entry)) {
      case EntryReader::kEntry:
        break;
      case EntryReader::kEnd:
        at_end = true;
        return true;
      case EntryReader::kBad:
        return invalid(reader.fault());
      case EntryReader::kTrouble:
        return false;
    }
    const std::string fault = path_fault(entry, first ? nullptr : &previous);
    return fault.empty() || invalid(fault);
  }

  // Passes over the checksums of the file the side stands at.
  bool skip_list(std::uint32_t block_size) {
    if (entry.kind != EntryKind::kFile) return true;
    switch (reader.skip(blocks_of(entry.size, block_size) * 4, "checksums")) {
      case EntryReader::kEntry:
        return true;
      case EntryReader::kBad:
        return invalid(reader.fault());
      default:
        return false;
    }
  }

  bool invalid(const std::string& fault) {
    msg::invalid_file("checksum", fault, in.path());
    return false;
  }

  Input& in;
  EntryReader reader;
  TreeEntry entry;
  std::string previous;
  bool started = false;
  bool at_end = false;
};

// Counts the differing blocks of one file in runs, and their bytes in the
// longer copy.
struct Runs {
  std::uint32_t block_size;
  std::uint64_t longer;
  std::uint64_t blocks = 0, ranges = 0, bytes = 0;
  std::uint64_t next = UINT64_MAX;

  void differs(std::uint64_t block) {
    if (block != next) ++ranges;
    next = block + 1;
    ++blocks;
    bytes += std::min<std::uint64_t>(block_size, longer - block * block_size);
  }
};

}  // namespace

Status compare_tree_checksum_files(Input (&in)[2], Report& report) {
  const TreeHeader& a = in[0].tree_header();
  const TreeHeader& b = in[1].tree_header();
  if (a.block_size != b.block_size) {
    msg::block_sizes_differ(in[0].path(), in[1].path(), a.block_size, b.block_size);
    return kTrouble;
  }
  const std::uint32_t block_size = a.block_size;
  Side sides[2] = {Side(in[0]), Side(in[1])};
  for (Side& side : sides) {
    if (!side.advance()) return kTrouble;
  }
  // Bits can be compared only where both files carry them.
  const bool modes = a.modes && b.modes;
  report.tree_comparison_begin(
      {in[0].path(), in[1].path(), modes, block_size, a.entries, b.entries});
  TreeComparisonSummary summary;
  Side& old_side = sides[0];
  Side& new_side = sides[1];
  while (!old_side.at_end || !new_side.at_end) {
    const int order = old_side.at_end   ? 1
                      : new_side.at_end ? -1
                                        : compare_tree_paths(old_side.entry.path, new_side.entry.path);
    ++summary.paths;
    TreeChange change{};
    bool changed = true;
    if (order != 0) {
      Side& only = order < 0 ? old_side : new_side;
      change.what = order < 0 ? TreeChange::kRemoved : TreeChange::kAdded;
      change.path = only.entry.path;
      change.old_kind = change.new_kind = only.entry.kind;
      change.old_size = change.new_size = only.entry.size;
      change.old_target = change.new_target = only.entry.target;
      if (!only.skip_list(block_size)) return kTrouble;
      report.tree_change(change);
      ++summary.changed;
      if (!only.advance()) return kTrouble;
      continue;
    }
    const TreeEntry& o = old_side.entry;
    const TreeEntry& n = new_side.entry;
    change.path = o.path;
    change.old_kind = o.kind;
    change.new_kind = n.kind;
    change.old_size = o.size;
    change.new_size = n.size;
    change.old_target = o.target;
    change.new_target = n.target;
    change.old_mode = o.mode;
    change.new_mode = n.mode;
    change.mode_changed = modes && o.kind == n.kind && o.kind != EntryKind::kSymlink &&
                          (o.mode & kPermissionBits) != (n.mode & kPermissionBits);
    if (o.kind != n.kind) {
      change.what = TreeChange::kKind;
      if (!old_side.skip_list(block_size) || !new_side.skip_list(block_size)) return kTrouble;
    } else if (o.kind == EntryKind::kSymlink) {
      change.what = TreeChange::kTarget;
      changed = o.target != n.target;
    } else if (o.kind == EntryKind::kFile) {
      change.what = TreeChange::kContent;
      Runs runs{block_size, std::max(o.size, n.size)};
      const ListCompare compared = compare_checksum_lists(
          in, {ListSide{o.size, blocks_of(o.size, block_size)}, ListSide{n.size, blocks_of(n.size, block_size)}},
          block_size, [&](std::uint64_t block) { runs.differs(block); });
      if (compared.outcome == ListCompare::kFailed) return kTrouble;
      if (compared.outcome == ListCompare::kShort) {
        Side& cut = sides[compared.side];
        cut.reader.cut("checksums", compared.at);
        cut.invalid(cut.reader.fault());
        return kTrouble;
      }
      change.blocks = runs.blocks;
      change.ranges = runs.ranges;
      change.bytes = runs.bytes;
      if (runs.blocks == 0 && change.mode_changed) change.what = TreeChange::kMode;
      changed = runs.blocks > 0 || change.mode_changed;
      summary.blocks += runs.blocks;
      summary.bytes += runs.bytes;
    } else {
      change.what = TreeChange::kMode;
      changed = change.mode_changed;
    }
    if (changed) {
      report.tree_change(change);
      ++summary.changed;
    }
    if (!old_side.advance() || !new_side.advance()) return kTrouble;
  }
  for (int i = 0; i < 2; ++i) {
    const TreeHeader& header = in[i].tree_header();
    if (sides[i].reader.entries() != header.entries) {
      sides[i].invalid("holds " + count(sides[i].reader.entries(), "entry", "entries") +
                       ", the header says " + grouped(header.entries));
      return kTrouble;
    }
  }
  report.tree_comparison_end(summary);
  return summary.changed == 0 ? kWellFormed : kFaulty;
}

}  // namespace tald::inspect
