// tald-inspect: explains the checksum files and patches that tald writes,
// and compares two checksum files of one file. It only reads.
#include <cerrno>
#include <cstdio>

#include "inspect/inspect.h"
#include "inspect/messages.h"
#include "inspect/options.h"
#include "platform/entry.h"
#include "platform/terminal.h"

namespace {

namespace inspect = tald::inspect;

// A report that cannot be written is a failure. The stream keeps a flag
// when a write fails, not why, and stdio may drop what it could not write
// and have nothing left to flush at the end: the reason is taken right
// after each part written, before anything else can change errno.
class OutputCheck {
 public:
  template <typename Write>
  void operator()(Write write) {
    errno = 0;
    write();
    if (reason_ == 0 && std::ferror(stdout)) reason_ = errno != 0 ? errno : EIO;
  }

  // status, or trouble, with a message, if a write failed.
  int finish(int status) {
    (*this)([] { std::fflush(stdout); });
    if (reason_ == 0) return status;
    inspect::msg::cant_write_output(reason_);
    return inspect::kTrouble;
  }

 private:
  int reason_ = 0;
};

// Writes each part of a report under the check.
class CheckedReport final : public inspect::Report {
 public:
  CheckedReport(inspect::Report& report, OutputCheck& check) : report_(report), check_(check) {}

  void checksum_file(const inspect::ChecksumFacts& facts) override {
    check_([&] { report_.checksum_file(facts); });
  }
  void index_file(const inspect::IndexFacts& facts) override {
    check_([&] { report_.index_file(facts); });
  }
  void patch_begin(const char* path, const tald::FileHeader& header) override {
    check_([&] { report_.patch_begin(path, header); });
  }
  void packet(const inspect::Row& row) override {
    check_([&] { report_.packet(row); });
  }
  void patch_end(const inspect::PatchSummary& summary) override {
    check_([&] { report_.patch_end(summary); });
  }
  void comparison_begin(const inspect::ComparisonHead& head) override {
    check_([&] { report_.comparison_begin(head); });
  }
  void range(const inspect::Row& row) override {
    check_([&] { report_.range(row); });
  }
  void comparison_end(const inspect::ComparisonSummary& summary) override {
    check_([&] { report_.comparison_end(summary); });
  }
  void tree_begin(const inspect::TreeHead& head) override {
    check_([&] { report_.tree_begin(head); });
  }
  void tree_entry(const inspect::TreeEntry& entry) override {
    check_([&] { report_.tree_entry(entry); });
  }
  void tree_end(const inspect::TreeSummary& summary) override {
    check_([&] { report_.tree_end(summary); });
  }
  void tree_comparison_begin(const inspect::TreeComparisonHead& head) override {
    check_([&] { report_.tree_comparison_begin(head); });
  }
  void tree_change(const inspect::TreeChange& change) override {
    check_([&] { report_.tree_change(change); });
  }
  void tree_comparison_end(const inspect::TreeComparisonSummary& summary) override {
    check_([&] { report_.tree_comparison_end(summary); });
  }

 private:
  inspect::Report& report_;
  OutputCheck& check_;
};

}  // namespace

int program_main(int argc, char** argv) {
  inspect::Options options;
  OutputCheck check;
  switch (inspect::parse_options(argc, argv, options)) {
    case inspect::ParseResult::kRun:
      break;
    case inspect::ParseResult::kHelp:
      check(inspect::print_help);
      return check.finish(inspect::kWellFormed);
    case inspect::ParseResult::kVersion:
      check(inspect::print_version);
      return check.finish(inspect::kWellFormed);
    case inspect::ParseResult::kFailed:
      return inspect::kTrouble;
  }
  // The map is for people; a script gets the same facts from --json.
  const bool map = !options.json && (options.map || tald::is_terminal(stdout));
  const auto report = options.json
                          ? inspect::make_json_report()
                          : inspect::make_text_report(options.all, map ? options.width : 0);
  CheckedReport checked(*report, check);
  const int status = options.second != nullptr
                         ? inspect::compare_checksum_files(options.first, options.second, checked)
                         : inspect::inspect_file(options.first, checked);
  return check.finish(status);
}
