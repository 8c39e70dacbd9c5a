// Where the facts go: text for a person, or one JSON object for a script.
#ifndef TALD_INSPECT_REPORT_H_
#define TALD_INSPECT_REPORT_H_

#include <memory>

#include "inspect/facts.h"

namespace tald::inspect {

class Report {
 public:
  virtual ~Report() = default;

  virtual void checksum_file(const ChecksumFacts& facts) = 0;
  virtual void index_file(const IndexFacts& facts) = 0;

  // A patch: its header, each packet in file order, then the summary.
  virtual void patch_begin(const char* path, const FileHeader& header) = 0;
  virtual void packet(const Row& row) = 0;
  virtual void patch_end(const PatchSummary& summary) = 0;

  // A comparison: both headers, each range of differing blocks, the total.
  virtual void comparison_begin(const ComparisonHead& head) = 0;
  virtual void range(const Row& row) = 0;
  virtual void comparison_end(const ComparisonSummary& summary) = 0;

  // A tree checksum file or tree patch: its header, each entry, the summary.
  virtual void tree_begin(const TreeHead& head) = 0;
  virtual void tree_entry(const TreeEntry& entry) = 0;
  virtual void tree_end(const TreeSummary& summary) = 0;

  // Two tree checksum files: each path that differs, then the total.
  virtual void tree_comparison_begin(const TreeComparisonHead& head) = 0;
  virtual void tree_change(const TreeChange& change) = 0;
  virtual void tree_comparison_end(const TreeComparisonSummary& summary) = 0;
};

// all: every row of a long table. map_width: cells of the damage map, 0 for
// no map.
std::unique_ptr<Report> make_text_report(bool all, unsigned map_width);
std::unique_ptr<Report> make_json_report();

}  // namespace tald::inspect

#endif  // TALD_INSPECT_REPORT_H_
