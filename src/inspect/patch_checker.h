// The rules a patch's packets must keep, checked one packet at a time as
// they are read: on block boundaries, rising, apart, within the file.
#ifndef TALD_INSPECT_PATCH_CHECKER_H_
#define TALD_INSPECT_PATCH_CHECKER_H_

#include <cstdint>
#include <optional>
#include <string>

#include "common/header.h"
#include "inspect/facts.h"

namespace tald::inspect {

// Checks each packet against the rules of the format as it comes, keeping
// only the packet before it.
class PatchChecker {
 public:
  explicit PatchChecker(const FileHeader& header) : header_(header) {}

  void check(std::uint64_t index, std::uint64_t offset, std::uint64_t length);

  // A cut: "ends 3 bytes into packet 7's data, at byte 80 213".
  void cut(std::uint64_t index, std::uint64_t into, const char* part, std::uint64_t at);

  // A wide patch says how many packets it holds; one cut short already
  // has its fault.
  void end(bool cut);

  PatchSummary& summary() { return summary_; }

 private:
  struct Extent {
    std::uint64_t offset, end;
  };

  std::string rule_broken(std::uint64_t index, std::uint64_t offset, std::uint64_t length) const;

  void add_fault(std::uint64_t index, const std::string& text) {
    if (summary_.faults++ == 0) {
      summary_.first_fault = text;
      summary_.fault_packet = index;
    }
  }

  const FileHeader header_;
  std::optional<Extent> previous_;
  PatchSummary summary_;
};

}  // namespace tald::inspect

#endif  // TALD_INSPECT_PATCH_CHECKER_H_
