// The report for scripts: one JSON object, written as the facts come so
// that a patch of a million packets costs no memory. Field names are part of
// the interface (doc/tald-inspect.1); add fields, never rename them.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include "index/index_format.h"
#include "inspect/format.h"
#include "inspect/report.h"

namespace tald::inspect {

namespace {

// value is written as it stands, so callers pass text that is already JSON: a json_string, a
// number, "null" or an object. last drops the comma, which the final field of each object needs
// because JSON allows no trailing comma.
void field(const char* name, const std::string& value, bool last = false) {
  std::printf("  \"%s\": %s%s\n", name, value.c_str(), last ? "" : ",");
}

void field(const char* name, std::uint64_t value, bool last = false) {
  field(name, std::to_string(value), last);
}

std::string boolean(bool value) { return value ? "true" : "false"; }

// Any form other than narrow is named "wide".
const char* form_name(const FileHeader& header) {
  return header.form == Form::kNarrow ? "narrow" : "wide";
}

class JsonReport : public Report {
 public:
  // A checksum file is written whole in one call, including its opening and closing braces.
  void checksum_file(const ChecksumFacts& facts) override {
    std::puts("{");
    field("kind", json_string("checksum"));
    field("file", json_string(facts.path));
    field("form", json_string(form_name(facts.header)));
    field("file_size", facts.header.file_size);
    field("block_size", facts.header.block_size);
    const ChecksumShape& shape = facts.shape;
    field("entries", shape.entries);
    field("expected_entries", shape.expected_entries);
    field("trailing_bytes", shape.trailing_bytes);
    field("well_formed", boolean(shape.well_formed()));
    // fault is null for a well-formed file, and otherwise an object that holds the fault's text.
    field("fault", shape.well_formed() ? "null" : "{\"text\": " + json_string(shape.fault()) + "}",
          true);
    std::puts("}");
  }

  void index_file(const IndexFacts& facts) override {
    std::puts("{");
    field("kind", json_string("index"));
    field("file", json_string(facts.path));
    field("version", facts.version);
    field("file_size", facts.file_size);
    field("block_size", facts.block_size);
    field("segment_blocks", facts.segment_blocks);
    // The product is taken in 64 bits, so two large 32-bit fields cannot wrap.
    field("segment_bytes", std::uint64_t{facts.block_size} * facts.segment_blocks);
    // Only the SHA-256 code gets a name. Any other code prints null, while fault carries its
    // number.
    field("digest", facts.digest == kDigestSha256 ? json_string("sha256") : "null");
    field("sha256", json_string(facts.whole));
    // These fields are null whenever expected is 0, which covers headers whose sizes allowed no
    // count and lengths too large for 64 bits.
    field("blocks", facts.expected > 0 ? std::to_string(facts.blocks) : "null");
    field("segments", facts.expected > 0 ? std::to_string(facts.segments) : "null");
    field("length", facts.length);
    field("expected_length", facts.expected > 0 ? std::to_string(facts.expected) : "null");
    field("well_formed", boolean(facts.fault.empty()));
    field("fault", facts.fault.empty() ? "null" : "{\"text\": " + json_string(facts.fault) + "}",
          true);
    std::puts("}");
  }

  void patch_begin(const char* path, const FileHeader& header) override {
    std::puts("{");
    field("kind", json_string("patch"));
    field("file", json_string(path));
    field("form", json_string(form_name(header)));
    field("file_size", header.file_size);
    field("block_size", header.block_size);
    // Only the wide form carries a declared packet count.
    if (header.form == Form::kWide) field("declared_packets", header.packet_count);
    // Kept for data_percent in patch_end.
    file_size_ = header.file_size;
    // The array is left open with no newline. packet, range, tree_entry and tree_change each
    // supply their own line break, and end_rows closes the array.
    std::fputs("  \"packets\": [", stdout);
  }

  void packet(const Row& row) override {
    // rows_ counts the rows in the open array. The first row is written as "\n    {...}" and each
    // later one as ",\n    {...}", so no comma trails the last.
    std::printf("%s\n    {\"offset\": %" PRIu64 ", \"length\": %" PRIu64 ", \"end\": %" PRIu64 "}",
                rows_++ == 0 ? "" : ",", row.start, row.length, row.end());
  }

  void patch_end(const PatchSummary& summary) override {
    end_rows();
    field("packet_count", summary.packets);
    field("data_bytes", summary.data_bytes);
    // This is a share of the header's file_size: 512 data bytes of a 2048-byte file give 25.00.
    field("data_percent", share(summary.data_bytes));
    field("well_formed", boolean(summary.faults == 0));
    field("fault_count", summary.faults);
    // Holds the first fault and the packet where it was found, while fault_count tells how many
    // faults there were.
    field("fault",
          summary.faults == 0 ? "null"
                              : "{\"packet\": " + std::to_string(summary.fault_packet) +
                                    ", \"text\": " + json_string(summary.first_fault) + "}",
          true);
    std::puts("}");
  }

  void comparison_begin(const ComparisonHead& head) override {
    std::puts("{");
    field("kind", json_string("comparison"));
    field("old", side(head.old_path, head.old_size, head.old_entries));
    field("new", side(head.new_path, head.new_size, head.new_entries));
    field("block_size", head.block_size);
    // Sizes stay below 2^63: no file system holds more.
    field("length_change", std::to_string(static_cast<std::int64_t>(head.new_size) -
                                          static_cast<std::int64_t>(head.old_size)));
    // differing_percent is taken against the longer file. Old 1000 and new 1500 bytes give a
    // length_change of 500 and a base of 1500.
    file_size_ = std::max(head.old_size, head.new_size);
    std::fputs("  \"ranges\": [", stdout);
  }

  void range(const Row& row) override {
    std::printf("%s\n    {\"start\": %" PRIu64 ", \"length\": %" PRIu64 ", \"end\": %" PRIu64 "}",
                rows_++ == 0 ? "" : ",", row.start, row.length, row.end());
  }

  void tree_begin(const TreeHead& head) override {
    std::puts("{");
    // head.patch picks the kind name and, through patch_, decides which patch-only fields
    // tree_entry and tree_end write.
    field("kind", json_string(head.patch ? "tree patch" : "tree checksum"));
    field("file", json_string(head.path));
    field("block_size", head.block_size);
    // A tree patch always carries modes, so permission_bits is written only for a tree checksum
    // file.
    if (!head.patch) field("permission_bits", boolean(head.modes));
    field("declared_entries", head.declared_entries);
    patch_ = head.patch;
    modes_ = head.modes;
    std::fputs("  \"entries\": [", stdout);
  }

  void tree_entry(const TreeEntry& entry) override {
    // The object is built without its closing brace, which the printf below adds.
    std::string text = "{\"path\": " + json_string(entry.path) +
                       ", \"kind\": " + json_string(entry_kind_name(entry.kind));
    if (entry.kind == EntryKind::kFile) text += ", \"size\": " + std::to_string(entry.size);
    // Modes exist only on files and directories, and only when the tree carries them.
    if (modes_ && (entry.kind == EntryKind::kFile || entry.kind == EntryKind::kDirectory)) {
      text += ", \"mode\": " + std::to_string(entry.mode);
    }
    if (patch_ && entry.kind == EntryKind::kFile) {
      text += ", \"packets\": " + std::to_string(entry.packets) +
              ", \"data_bytes\": " + std::to_string(entry.data_bytes);
    }
    // Only symlinks have a target.
    if (entry.kind == EntryKind::kSymlink) text += ", \"target\": " + json_string(entry.target);
    std::printf("%s\n    %s}", rows_++ == 0 ? "" : ",", text.c_str());
  }

  void tree_end(const TreeSummary& summary) override {
    end_rows();
    field("entry_count", summary.entries);
    field("files", summary.files);
    field("directories", summary.directories);
    field("symlinks", summary.symlinks);
    // extras and data_bytes mean something only for a tree patch.
    if (patch_) field("extras", summary.extras);
    field("file_bytes", summary.file_bytes);
    if (patch_) field("data_bytes", summary.data_bytes);
    field("well_formed", boolean(summary.faults == 0));
    field("fault_count", summary.faults);
    field("fault",
          summary.faults == 0 ? "null"
                              : "{\"entry\": " + std::to_string(summary.fault_entry) +
                                    ", \"text\": " + json_string(summary.first_fault) + "}",
          true);
    std::puts("}");
  }

  void tree_comparison_begin(const TreeComparisonHead& head) override {
    std::puts("{");
    field("kind", json_string("tree comparison"));
    field("old", "{\"file\": " + json_string(head.old_path) +
                     ", \"entries\": " + std::to_string(head.old_entries) + "}");
    field("new", "{\"file\": " + json_string(head.new_path) +
                     ", \"entries\": " + std::to_string(head.new_entries) + "}");
    field("block_size", head.block_size);
    field("permission_bits", boolean(head.modes));
    std::fputs("  \"changes\": [", stdout);
  }

  void tree_change(const TreeChange& change) override {
    // kWhat is indexed by change.what, so its names must follow TreeChange's numbering.
    static constexpr const char* kWhat[] = {"removed", "added", "kind", "target", "content", "mode"};
    std::string text = "{\"path\": " + json_string(change.path) +
                       ", \"change\": " + json_string(kWhat[change.what]);
    // A removed path has no new kind and an added path no old one. Every other change shows both.
    if (change.what != TreeChange::kAdded) {
      text += ", \"old_kind\": " + json_string(entry_kind_name(change.old_kind));
    }
    if (change.what != TreeChange::kRemoved) {
      text += ", \"new_kind\": " + json_string(entry_kind_name(change.new_kind));
    }
    if (change.what == TreeChange::kContent) {
      text += ", \"old_size\": " + std::to_string(change.old_size) +
              ", \"new_size\": " + std::to_string(change.new_size) +
              ", \"differing_blocks\": " + std::to_string(change.blocks) +
              ", \"ranges\": " + std::to_string(change.ranges) +
              ", \"differing_bytes\": " + std::to_string(change.bytes);
    }
    if (change.what == TreeChange::kTarget) {
      text += ", \"old_target\": " + json_string(change.old_target) +
              ", \"new_target\": " + json_string(change.new_target);
    }
    // mode_changed is a flag of its own, so a mode change is reported alongside whatever
    // change.what says.
    if (change.mode_changed) {
      text += ", \"old_mode\": " + std::to_string(change.old_mode) +
              ", \"new_mode\": " + std::to_string(change.new_mode);
    }
    std::printf("%s\n    %s}", rows_++ == 0 ? "" : ",", text.c_str());
  }

  void tree_comparison_end(const TreeComparisonSummary& summary) override {
    end_rows();
    field("paths", summary.paths);
    field("changed", summary.changed);
    field("differing_blocks", summary.blocks);
    field("differing_bytes", summary.bytes);
    // same is true only when no path changed.
    field("same", boolean(summary.changed == 0), true);
    std::puts("}");
  }

  void comparison_end(const ComparisonSummary& summary) override {
    end_rows();
    field("range_count", summary.ranges);
    field("blocks_compared", summary.blocks_compared);
    field("differing_blocks", summary.blocks);
    field("differing_bytes", summary.bytes);
    field("differing_percent", share(summary.bytes));
    // same is true exactly when no compared block differed.
    field("same", boolean(summary.blocks == 0), true);
    std::puts("}");
  }

 private:
  // Builds one side of a comparison as a nested object holding its file, size and entry count.
  static std::string side(const char* path, std::uint64_t size, std::uint64_t entries) {
    return "{\"file\": " + json_string(path) + ", \"file_size\": " + std::to_string(size) +
           ", \"entries\": " + std::to_string(entries) + "}";
  }

  // Of an empty file no share can be given.
  std::string share(std::uint64_t bytes) const {
    return file_size_ > 0 ? percent_number(bytes, file_size_) : "null";
  }

  // An empty array closes on the same line as its bracket, giving "[],". Otherwise "]" goes on a
  // line of its own. The comma is always written because summary fields follow.
  void end_rows() { std::puts(rows_ == 0 ? "]," : "\n  ],"); }

  // The base for the percentage fields, set by patch_begin and comparison_begin and 0 until then.
  std::uint64_t file_size_ = 0;
  // The rows written so far. It decides whether a row needs a leading comma and how end_rows
  // closes the array.
  std::uint64_t rows_ = 0;
  // Set by tree_begin: whether the tree is a patch and whether its entries carry modes.
  bool patch_ = false;
  bool modes_ = false;
};

}  // namespace

// The caller owns the returned report, which prints straight to standard output.
std::unique_ptr<Report> make_json_report() { return std::make_unique<JsonReport>(); }

}  // namespace tald::inspect
