// The report for people: a few labelled lines, a table, a verdict last.
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "index/index_format.h"
#include "inspect/damage_map.h"
#include "inspect/format.h"
#include "inspect/report.h"

namespace tald::inspect {

namespace {

void line(const char* label, const std::string& value) {
  std::printf("%-12s%s\n", label, value.c_str());
}

std::string pad(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Lines of a long list, printed as they come but for the last ones, kept
// back so that the list can be cut to its first and last lines.
class Lines {
 public:
  Lines(const char* more_one, const char* more_many, bool all)
      : more_one_(more_one), more_many_(more_many), all_(all) {}

  void add(std::string text) {
    ++lines_;
    if (all_ || lines_ <= kHead) {
      std::puts(text.c_str());
    } else {
      tail_[(lines_ - kHead - 1) % kTail] = std::move(text);
    }
  }

  void finish() {
    if (all_ || lines_ <= kHead) return;
    const std::uint64_t kept = std::min<std::uint64_t>(lines_ - kHead, kTail);
    if (lines_ > kHead + kTail) {
      std::printf("... %s (--all lists them)\n",
                  count(lines_ - kHead - kTail, more_one_, more_many_).c_str());
    }
    for (std::uint64_t i = lines_ - kept; i < lines_; ++i) {
      std::puts(tail_[(i - kHead) % kTail].c_str());
    }
  }

 private:
  static constexpr std::size_t kHead = 10;
  static constexpr std::size_t kTail = 10;

  const char* more_one_;
  const char* more_many_;
  const bool all_;
  std::uint64_t lines_ = 0;
  std::array<std::string, kTail> tail_;
};

// Packets or ranges under a header line, numbers right-aligned, a long
// table cut as Lines cuts a list.
class Table {
 public:
  // Column widths fit numbers up to `largest` and indices up to
  // `most_rows`; a larger one (a malformed patch) widens only its row.
  // more_one, more_many: "more packet", "more packets".
  Table(const char* index_label, const char* start_label, const char* more_one,
        const char* more_many, bool all, std::uint64_t largest, std::uint64_t most_rows)
      : labels_{index_label, start_label, "length", "end"}, lines_(more_one, more_many, all) {
    const std::size_t number = grouped(largest).size();
    widths_ = {std::max(grouped(most_rows).size(), labels_[0].size()),
               std::max(number, labels_[1].size()), std::max(number, labels_[2].size()),
               std::max(number, labels_[3].size())};
  }

  void add(const Row& row) {
    if (!header_printed_) {
      header_printed_ = true;
      std::puts(cells(labels_).c_str());
    }
    lines_.add(cells({grouped(row.index), grouped(row.start), grouped(row.length),
                      grouped(row.end())}));
  }

  void finish() { lines_.finish(); }

 private:
  std::string cells(const std::array<std::string, 4>& cells) const {
    std::string text;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) text += "  ";
      text += pad(cells[i], widths_[i]);
    }
    return text;
  }

  const std::array<std::string, 4> labels_;
  Lines lines_;
  std::array<std::size_t, 4> widths_;
  bool header_printed_ = false;
};

std::string octal(std::uint32_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

std::string mode_text(std::uint32_t mode) { return "mode " + octal(mode); }

std::string contents(const TreeSummary& summary, bool patch) {
  std::string text = count(summary.files, "file", "files");
  text += " (" + count(summary.file_bytes, "byte", "bytes") + ")";
  text += ", " + count(summary.directories, "directory", "directories");
  text += ", " + count(summary.symlinks, "link", "links");
  if (patch) text += ", " + count(summary.extras, "extra", "extras");
  return text;
}

std::uint64_t blocks_in(std::uint64_t size, std::uint64_t block_size) {
  return (size + block_size - 1) / block_size;
}

class TextReport : public Report {
 public:
  TextReport(bool all, unsigned map_width) : all_(all), map_width_(map_width) {}

  void checksum_file(const ChecksumFacts& facts) override {
    std::printf("%s: checksum file\n", facts.path);
    print_header(facts.header);
    const ChecksumShape& shape = facts.shape;
    std::string entries = grouped(shape.entries) + " of " + grouped(shape.expected_entries);
    if (shape.trailing_bytes != 0) {
      entries += ", then " + count(shape.trailing_bytes, "byte", "bytes");
    }
    line("Entries:", entries);
    print_verdict(shape.fault(), 1);
  }

  void index_file(const IndexFacts& facts) override {
    std::printf("%s: index\n", facts.path);
    line("File size:", count(facts.file_size, "byte", "bytes"));
    std::string block = count(facts.block_size, "byte", "bytes");
    std::string segment =
        count(std::uint64_t{facts.block_size} * facts.segment_blocks, "byte", "bytes") + " (" +
        count(facts.segment_blocks, "block", "blocks") + ")";
    if (facts.expected > 0) {
      block += ", " + count(facts.blocks, "block", "blocks");
      segment += ", " + count(facts.segments, "segment", "segments");
    }
    line("Block size:", block);
    line("Segment:", segment);
    line("Digest:", facts.digest == kDigestSha256 ? "SHA-256 " + facts.whole
                                                  : "unknown (" + grouped(facts.digest) + ")");
    line("Version:", grouped(facts.version));
    std::string length = count(facts.length, "byte", "bytes");
    if (facts.expected == facts.length) {
      length += ", as its header says";
    } else if (facts.expected > 0) {
      length += "; its header says " + grouped(facts.expected);
    }
    line("Length:", length);
    print_verdict(facts.fault, 1);
  }

  void patch_begin(const char* path, const FileHeader& header) override {
    std::printf("%s: patch\n", path);
    print_header(header);
    file_size_ = header.file_size;
    table_.emplace("packet", "offset", "more packet", "more packets", all_, header.file_size,
                   blocks_in(header.file_size, header.block_size));
    start_map(header.file_size);
  }

  void packet(const Row& row) override {
    table_->add(row);
    if (map_) map_->add(row.start, row.start + row.present);
  }

  void patch_end(const PatchSummary& summary) override {
    table_->finish();
    line("Packets:", grouped(summary.packets));
    std::string data = count(summary.data_bytes, "byte", "bytes");
    if (file_size_ > 0) data += ", " + percent(summary.data_bytes, file_size_) + " of the file";
    line("Good data:", data);
    print_map();
    print_verdict(summary.first_fault, summary.faults);
  }

  void comparison_begin(const ComparisonHead& head) override {
    std::printf("Comparing %s with %s\n", head.old_path, head.new_path);
    line("Block size:", count(head.block_size, "byte", "bytes"));
    if (head.old_size == head.new_size) {
      line("File size:", count(head.old_size, "byte", "bytes") + " in both");
    } else {
      const bool shorter = head.new_size < head.old_size;
      const std::uint64_t change =
          shorter ? head.old_size - head.new_size : head.new_size - head.old_size;
      line("File size:", grouped(head.old_size) + " -> " + count(head.new_size, "byte", "bytes") +
                             ", " + grouped(change) + (shorter ? " shorter" : " longer"));
    }
    file_size_ = std::max(head.old_size, head.new_size);
    table_.emplace("range", "start", "more range", "more ranges", all_, file_size_,
                   blocks_in(file_size_, head.block_size));
    start_map(file_size_);
  }

  void range(const Row& row) override {
    table_->add(row);
    if (map_) map_->add(row.start, row.end());
  }

  void tree_begin(const TreeHead& head) override {
    std::printf("%s: %s\n", head.path, head.patch ? "tree patch" : "tree checksum file");
    line("Block size:", count(head.block_size, "byte", "bytes"));
    if (!head.patch) {
      line("Form:", head.modes ? "with permission bits (TALTRM)" : "without permission bits (TALTRC)");
    }
    line("Entries:", grouped(head.declared_entries) + " declared");
    patch_ = head.patch;
    modes_ = head.modes;
    index_width_ = std::max<std::size_t>(grouped(head.declared_entries).size(), 5);
    lines_.emplace("more entry", "more entries", all_);
    std::printf("%s  kind       path\n", pad("entry", index_width_).c_str());
  }

  void tree_entry(const TreeEntry& entry) override {
    char kind[16];
    std::snprintf(kind, sizeof kind, "%-9s", entry_kind_name(entry.kind));
    std::string text = pad(grouped(entry.index), index_width_) + "  " + kind + "  " +
                       printable(entry.path);
    switch (entry.kind) {
      case EntryKind::kFile:
        text += " (" + count(entry.size, "byte", "bytes");
        if (modes_) text += ", " + mode_text(entry.mode);
        if (patch_) {
          text += ", " + count(entry.packets, "packet", "packets") + ", " +
                  count(entry.data_bytes, "byte", "bytes") + " of good data";
        }
        text += ")";
        break;
      case EntryKind::kDirectory:
        if (modes_) text += " (" + mode_text(entry.mode) + ")";
        break;
      case EntryKind::kSymlink:
        text += " -> " + printable(entry.target);
        break;
      case EntryKind::kExtra:
        text += " (not in the good copy)";
        break;
    }
    lines_->add(std::move(text));
  }

  void tree_end(const TreeSummary& summary) override {
    lines_->finish();
    line("Contents:", contents(summary, patch_));
    if (patch_) line("Good data:", count(summary.data_bytes, "byte", "bytes"));
    print_verdict(summary.first_fault, summary.faults);
  }

  void tree_comparison_begin(const TreeComparisonHead& head) override {
    std::printf("Comparing %s with %s\n", head.old_path, head.new_path);
    line("Block size:", count(head.block_size, "byte", "bytes"));
    line("Entries:", head.old_entries == head.new_entries
                         ? grouped(head.old_entries) + " in both"
                         : grouped(head.old_entries) + " -> " + grouped(head.new_entries));
    lines_.emplace("more change", "more changes", all_);
  }

  void tree_change(const TreeChange& change) override {
    const std::string path = printable(change.path);
    const auto described = [](EntryKind kind, std::uint64_t size, const std::string& target) {
      if (kind == EntryKind::kFile) return "file, " + count(size, "byte", "bytes");
      if (kind == EntryKind::kSymlink) return "symlink to " + printable(target);
      return std::string(entry_kind_name(kind));
    };
    std::string text;
    switch (change.what) {
      case TreeChange::kRemoved:
        text = "removed  " + path + " (" + described(change.old_kind, change.old_size, change.old_target) + ")";
        break;
      case TreeChange::kAdded:
        text = "added    " + path + " (" + described(change.new_kind, change.new_size, change.new_target) + ")";
        break;
      case TreeChange::kKind:
        text = "kind     " + path + ": " +
               described(change.old_kind, change.old_size, change.old_target) + " -> " +
               described(change.new_kind, change.new_size, change.new_target);
        break;
      case TreeChange::kTarget:
        text = "target   " + path + ": " + printable(change.old_target) + " -> " +
               printable(change.new_target);
        break;
      case TreeChange::kContent:
        text = "content  " + path + ": " +
               count(change.blocks, "block differs", "blocks differ") + " in " +
               count(change.ranges, "range", "ranges") + ", " +
               count(change.bytes, "byte", "bytes");
        if (change.old_size != change.new_size) {
          text += "; size " + grouped(change.old_size) + " -> " + grouped(change.new_size);
        }
        if (change.mode_changed) {
          text += "; mode " + octal(change.old_mode) + " -> " + octal(change.new_mode);
        }
        break;
      case TreeChange::kMode:
        text = "mode     " + path + ": " + octal(change.old_mode) + " -> " + octal(change.new_mode);
        break;
    }
    lines_->add(std::move(text));
  }

  void tree_comparison_end(const TreeComparisonSummary& summary) override {
    lines_->finish();
    if (summary.changed == 0) {
      line("Total:", "no difference in " + count(summary.paths, "path", "paths"));
      return;
    }
    line("Total:", grouped(summary.changed) + " of " + count(summary.paths, "path differs", "paths differ") +
                       "; in files on both sides " +
                       count(summary.blocks, "block differs", "blocks differ") + ", " +
                       count(summary.bytes, "byte", "bytes"));
  }

  void comparison_end(const ComparisonSummary& summary) override {
    table_->finish();
    print_map();
    if (summary.blocks == 0) {
      line("Total:", "no difference in " + count(summary.blocks_compared, "block", "blocks"));
      return;
    }
    line("Total:", count(summary.blocks, "block differs", "blocks differ") + " in " +
                       count(summary.ranges, "range", "ranges") + ", " +
                       count(summary.bytes, "byte", "bytes") + ", " +
                       percent(summary.bytes, file_size_) + " of the file");
  }

 private:
  void print_header(const FileHeader& header) {
    line("File size:", count(header.file_size, "byte", "bytes"));
    line("Block size:", count(header.block_size, "byte", "bytes"));
    const Magic& magic = magic_of(header.kind, header.form);
    std::string form = header.form == Form::kNarrow ? "narrow, 32-bit sizes (" : "wide, 64-bit sizes (";
    form.append(magic.data(), magic.size());
    if (header.form == Form::kWide && header.kind == FileKind::kPatch) {
      form += ", " + count(header.packet_count, "packet", "packets") + " declared";
    }
    line("Form:", form + ")");
  }

  void print_verdict(const std::string& first_fault, std::uint64_t faults) {
    if (first_fault.empty()) {
      std::puts("Well formed");
      return;
    }
    std::string text = "Malformed: " + first_fault;
    if (faults > 1) text += "; " + count(faults - 1, "more fault follows", "more faults follow");
    std::puts(text.c_str());
  }

  // An empty file has nothing to draw.
  void start_map(std::uint64_t size) {
    if (map_width_ > 0 && size > 0) map_.emplace(size, map_width_);
  }

  void print_map() {
    if (!map_) return;
    std::printf("Damage map, %s (# damaged, + partly, . clean):\n%s\n%s\n", map_->legend().c_str(),
                map_->cells().c_str(), map_->scale().c_str());
  }

  const bool all_;
  const unsigned map_width_;
  std::uint64_t file_size_ = 0;
  std::optional<Table> table_;
  std::optional<DamageMap> map_;
  std::optional<Lines> lines_;
  bool patch_ = false;
  bool modes_ = false;
  std::size_t index_width_ = 5;
};

}  // namespace

std::unique_ptr<Report> make_text_report(bool all, unsigned map_width) {
  return std::make_unique<TextReport>(all, map_width);
}

}  // namespace tald::inspect
