#include "fetch/fetch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/messages.h"
#include "common/progress.h"
#include "fetch/assembly.h"
#include "fetch/block_runs.h"
#include "fetch/fetch_messages.h"
#include "fetch/index_download.h"
#include "fetch/scan.h"
#include "fetch/source_address.h"
#include "fetch/staging.h"
#include "index/index_file.h"
#include "patch/in_place.h"
#include "platform/durable.h"
#include "platform/open_file.h"
#include "platform/output_target.h"

namespace tald {

namespace {

// Blocks [first, end) as bytes of the good copy, the last block short where
// the copy ends.
ByteRange bytes_of(const IndexHeader& h, std::uint64_t first, std::uint64_t end) {
  const std::uint64_t from = first * h.block_size;
  return {from, std::min(end * h.block_size, h.file_size) - from};
}

// The blocks of segments [first, end).
BlockRun blocks_of_segments(const IndexHeader& h, std::uint64_t first, std::uint64_t end) {
  return {first * h.segment_blocks, std::min(end * h.segment_blocks, h.block_count())};
}

// The union of two lists of runs, each in order.
BlockRuns unite(const BlockRuns& a, const BlockRuns& b) {
  BlockRuns out;
  const auto& x = a.runs();
  const auto& y = b.runs();
  std::size_t i = 0, j = 0;
  while (i < x.size() || j < y.size()) {
    const bool take_x = j >= y.size() || (i < x.size() && x[i].first <= y[j].first);
    const BlockRun r = take_x ? x[i++] : y[j++];
    out.add(r.first, r.end);
  }
  return out;
}

// Ranges to ask a source for: the runs as bytes, merged where the gap
// between two costs less to fetch than another request.
std::vector<ByteRange> ranges_for(const IndexHeader& h, const BlockRuns& runs,
                                  std::uint64_t merge_gap) {
  std::vector<ByteRange> ranges;
  for (const BlockRun& r : runs.runs()) {
    const ByteRange b = bytes_of(h, r.first, r.end);
    if (!ranges.empty() && b.offset - ranges.back().end() <= merge_gap) {
      ranges.back().length = b.end() - ranges.back().offset;
    } else {
      ranges.push_back(b);
    }
  }
  return ranges;
}

// Hands what a source brings to the staging file, each range into a record
// of its own, and keeps count of what came.
class StagingSink : public RangeSink {
 public:
  StagingSink(Staging& staging, std::span<const ByteRange> ranges, Progress& progress,
              std::uint64_t& progress_done)
      : staging_(staging), ranges_(ranges), progress_(progress), done_(progress_done) {
    data_at_.reserve(ranges.size());
    came_.assign(ranges.size(), 0);
    for (const ByteRange& r : ranges) data_at_.push_back(staging_.reserve(r));
  }

  bool take(std::size_t index, std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    // A source must hand over each range in order and within it.
    if (index >= ranges_.size()) return false;
    const ByteRange& r = ranges_[index];
    if (offset != r.offset + came_[index] || bytes.size() > r.length - came_[index]) return false;
    staging_.write(data_at_[index] + came_[index], bytes);
    came_[index] += bytes.size();
    bytes_ += bytes.size();
    done_ += bytes.size();
    progress_.update(done_);
    return staging_.error() == 0;
  }

  // Records the whole blocks that came as staged, and adds the blocks that
  // did not to `missing`; false when some did not.
  bool commit(const IndexHeader& h, BlockRuns& missing) {
    bool whole_ranges = true;
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
      const ByteRange& r = ranges_[i];
      std::uint64_t whole = came_[i];
      if (whole < r.length) whole -= whole % h.block_size;
      if (whole > 0) staging_.map().add({r.offset, whole}, data_at_[i]);
      blocks_ += (whole + h.block_size - 1) / h.block_size;
      if (whole < r.length) {
        missing.add((r.offset + whole) / h.block_size, (r.end() + h.block_size - 1) / h.block_size);
        whole_ranges = false;
      }
    }
    return whole_ranges;
  }

  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t blocks() const { return blocks_; }

 private:
  Staging& staging_;
  std::span<const ByteRange> ranges_;
  Progress& progress_;
  std::uint64_t& done_;
  std::vector<std::uint64_t> data_at_;
  std::vector<std::uint64_t> came_;
  std::uint64_t bytes_ = 0;
  std::uint64_t blocks_ = 0;  // whole ones
};

class Repair {
 public:
  explicit Repair(const FetchCommand& cmd)
      : cmd_(cmd), staging_(std::string(cmd.file) + ".tald-part") {}

  int run();

 private:
  struct Source {
    std::string text;
    std::unique_ptr<RangeSource> source;
    // Given up: it could not be opened or read, or it holds another copy.
    bool unreadable = false;
    bool mismatched = false;
    bool usable() const { return !unreadable && !mismatched; }
  };

  // What gathering the good copy's bytes ended with.
  enum class Gathered { kAll, kNoMatch, kUnreadable, kFailed };

  int open_index();
  int check_file();
  // The blocks of segments.
  BlockRuns blocks_of(const BlockRuns& segments) const;
  RangeSource* source(std::size_t k);
  // Segments [from, to) that hold blocks the file lacks or that differ.
  BlockRuns segments_of(const BlockRuns& blocks) const;
  // Of the blocks, those the staging file does not hold whole.
  BlockRuns unstaged(const BlockRuns& blocks) const;
  // Checks each segment of `segments` that has every byte it needs:
  // matching ones are done, the others go to `bad`; those still lacking
  // bytes go to `lacking`. False on a read failure, reported.
  bool check_segments(const BlockRuns& segments, BlockRuns& bad, BlockRuns& lacking);
  bool segment_ready(std::uint64_t s);
  // Checks every segment, and makes the whole digest's check start over
  // from the first byte: the file's own bytes can no longer be trusted.
  bool check_every_segment(BlockRuns& bad);
  // Fetches the blocks from source k into the staging file; those that do
  // not come go to `missing`. False on a failure reported as final.
  bool fetch_from(std::size_t k, const BlockRuns& blocks, BlockRuns& missing);
  Gathered gather(BlockRuns wanted, BlockRuns to_check, BlockRuns whole_first);
  // Whether the repaired content hashes to the index's digest.
  bool whole_matches(bool& matches);
  int finish_gathering(Gathered g);
  // Whether the file is still the one read, as it was: one written to or
  // put in its place since would make the verified content a lie.
  bool still_as_read();
  int write_back();
  int report_plan(const BlockRuns& wanted);
  int report_verify(const BlockRuns& differ);

  const FetchCommand& cmd_;
  std::string index_name_;
  std::string index_path_;
  IndexFile index_;
  const IndexHeader* h_ = nullptr;
  bool exists_ = false;
  FileStatus st_;
  InputFile file_;
  ScanResult scan_;
  Staging staging_;
  std::vector<Source> sources_;
  std::uint64_t fetched_ = 0;  // bytes
  std::uint64_t fetched_blocks_ = 0;
  bool read_failed_ = false;  // a source could not be read
};

int Repair::run() {
  if (const int rc = open_index(); rc >= 0) return rc;
  if (const int rc = check_file(); rc >= 0) return rc;
  {
    // Read no further than the good copy's end.
    Progress checking(
        "checking", cmd_.file,
        exists_ && st_.sized() ? std::optional(std::min(st_.size, h_->file_size)) : std::nullopt);
    int err = 0;
    switch (scan_file(exists_ ? &file_ : nullptr, index_, checking, scan_, err)) {
      case ScanFault::kNone:
        break;
      case ScanFault::kFile:
        msg::cant_read(cmd_.file, err);
        return kFetchFile;
      case ScanFault::kIndex:
        msg::cant_read(index_name_.c_str(), err);
        return kFetchUsage;
    }
  }

  // A device is never cut: what lies past the good copy is no difference.
  if (st_.block_device) scan_.file_size = std::min(scan_.file_size, h_->file_size);
  BlockRuns wanted = scan_.differ;
  BlockRuns to_check = segments_of(scan_.differ);
  BlockRuns whole_first;
  if (scan_.digest_whole) {
    Sha256 copy;
    copy.copy_from(scan_.digest);
    if (copy.finish() != h_->whole) {
      // Every CRC matched, yet the file is not the good copy: only the
      // segments' digests can tell where it differs.
      if (!check_every_segment(whole_first)) return kFetchFile;
      to_check = whole_first;
    } else if (scan_.file_size == h_->file_size) {
      if (cmd_.mode == FetchMode::kVerify) {
        fetch_msg::verified(cmd_.file);
        return kFetchOk;
      }
      // A staging file left by an earlier run has nothing more to give.
      if (cmd_.mode == FetchMode::kRepair) staging_.remove();
      fetch_msg::already_equal(cmd_.file);
      return kFetchOk;
    }
  }
  if (cmd_.mode == FetchMode::kVerify) return report_verify(unite(wanted, blocks_of(whole_first)));

  Staging::Found found = Staging::Found::kNone;
  if (!staging_.load(index_, found)) {
    msg::cant_read(staging_.path().c_str(), staging_.error());
    return kFetchFile;
  }
  if (found == Staging::Found::kOther && cmd_.mode == FetchMode::kRepair) {
    fetch_msg::discarding_staging(staging_.path().c_str());
  }
  wanted = unstaged(wanted);
  if (cmd_.mode == FetchMode::kDryRun) return report_plan(unite(wanted, blocks_of(whole_first)));

  if (!staging_.open_for_writing(*h_, found == Staging::Found::kResumed)) {
    msg::cant_write(staging_.path().c_str(), staging_.error());
    return kFetchFile;
  }
  const Gathered g = gather(wanted, to_check, whole_first);
  if (g != Gathered::kAll) return finish_gathering(g);

  bool matches = false;
  if (!whole_matches(matches)) return kFetchFile;
  if (!matches) {
    // A block whose CRC matched and yet differs: found by its segment's
    // digest, fetched whole, and the whole checked once more.
    BlockRuns bad;
    if (!check_every_segment(bad)) return kFetchFile;
    const Gathered again = gather(BlockRuns(), bad, bad);
    if (again != Gathered::kAll) return finish_gathering(again);
    if (!whole_matches(matches)) return kFetchFile;
    if (!matches) {
      fetch_msg::index_inconsistent(index_name_.c_str(), cmd_.file);
      return kFetchMismatch;
    }
  }
  return write_back();
}

int Repair::open_index() {
  if (!cmd_.source.empty()) {
    sources_.push_back({cmd_.source, nullptr, false});
  }
  for (const std::string& m : cmd_.mirrors) sources_.push_back({m, nullptr, false});
  index_name_ = cmd_.index.empty() ? index_name_for(cmd_.source) : cmd_.index;
  SourceAddress address;
  std::string why;
  if (!parse_source(index_name_, address, why)) {
    fetch_msg::bad_source(index_name_.c_str(), why.c_str());
    return kFetchUsage;
  }
  // An index on a server comes down whole into a temporary file beside the
  // file, gone once it is open, and at once if a signal ends the run.
  OutputTarget downloaded;
  if (address.scheme == Scheme::kHttp || address.scheme == Scheme::kHttps) {
    const std::string near = std::string(cmd_.file) + ".tald-index";
    if (!downloaded.open(near.c_str())) {
      msg::cant_write(near.c_str(), errno);
      return kFetchFile;
    }
    if (!download_index(index_name_, cmd_.transport, downloaded.stream(), why)) {
      fetch_msg::cant_read_source(index_name_.c_str(), why.c_str());
      return kFetchUsage;
    }
    index_path_ = downloaded.pending_name();
  } else {
    index_path_ = address.path;
  }
  const IndexFile::Opened opened = index_.open(index_path_.c_str());
  downloaded.discard();
  switch (opened) {
    case IndexFile::Opened::kOk:
      break;
    case IndexFile::Opened::kCantRead:
      msg::cant_read(index_name_.c_str(), index_.error());
      return kFetchUsage;
    case IndexFile::Opened::kInvalid:
      fetch_msg::invalid_index(index_name_.c_str(), describe(index_.fault()));
      return kFetchUsage;
  }
  h_ = &index_.header();
  if (cmd_.sha256 && *cmd_.sha256 != h_->whole) {
    fetch_msg::index_not_of_digest(index_name_.c_str(), h_->whole);
    return kFetchMismatch;
  }
  return -1;
}

int Repair::check_file() {
  if (!status_of(cmd_.file, st_)) {
    if (errno != ENOENT) {
      msg::cant_read(cmd_.file, errno);
      return kFetchFile;
    }
    exists_ = false;
    st_ = {};
  } else {
    exists_ = true;
    if (st_.directory) {
      msg::cant_read(cmd_.file, EISDIR);
      return kFetchFile;
    }
    if (!st_.regular && !st_.block_device) {
      fetch_msg::not_a_file(cmd_.file);
      return kFetchFile;
    }
  }
  // Reading the good copy or the index while writing over it would repair
  // nothing.
  if (exists_) {
    std::vector<std::string> others = {index_path_};
    for (const Source& s : sources_) {
      SourceAddress address;
      std::string why;
      if (parse_source(s.text, address, why) &&
          (address.scheme == Scheme::kPath || address.scheme == Scheme::kFile)) {
        others.push_back(address.path);
      }
    }
    for (const std::string& other : others) {
      if (is_same_file(st_, other.c_str())) {
        msg::same_file(cmd_.file);
        return kFetchUsage;
      }
    }
  }
  if (!exists_) return -1;
  if (cmd_.mode == FetchMode::kRepair) {
    // A file that cannot be written is refused before anything is fetched.
    FilePtr update(open_file(cmd_.file, "rb+"));
    if (!update) {
      msg::cant_write(cmd_.file, errno);
      return kFetchFile;
    }
  }
  file_ = InputFile::open(cmd_.file);
  // A device's size is known only through an open stream.
  if (!file_ || !file_.status(st_)) {
    msg::cant_read(cmd_.file, errno);
    return kFetchFile;
  }
  // A device cannot grow: a good copy larger than it is refused at once.
  if (cmd_.mode == FetchMode::kRepair && st_.block_device && h_->file_size > st_.size) {
    msg::cant_write(cmd_.file, ENOSPC);
    return kFetchFile;
  }
  return -1;
}

RangeSource* Repair::source(std::size_t k) {
  Source& s = sources_[k];
  if (s.source == nullptr && s.usable()) {
    SourceAddress address;
    std::string why;
    if (parse_source(s.text, address, why)) s.source = open_source(address, cmd_.transport, why);
    if (s.source == nullptr) {
      fetch_msg::bad_source(s.text.c_str(), why.c_str());
      s.unreadable = true;
    }
  }
  return s.usable() ? s.source.get() : nullptr;
}

BlockRuns Repair::blocks_of(const BlockRuns& segments) const {
  BlockRuns blocks;
  for (const BlockRun& s : segments.runs()) {
    const BlockRun b = blocks_of_segments(*h_, s.first, s.end);
    blocks.add(b.first, b.end);
  }
  return blocks;
}

BlockRuns Repair::segments_of(const BlockRuns& blocks) const {
  BlockRuns segments;
  for (const BlockRun& r : blocks.runs()) {
    segments.add(r.first / h_->segment_blocks,
                 (r.end + h_->segment_blocks - 1) / h_->segment_blocks);
  }
  return segments;
}

BlockRuns Repair::unstaged(const BlockRuns& blocks) const {
  BlockRuns out;
  const StagedMap& map = staging_.map();
  for (const BlockRun& r : blocks.runs()) {
    for (std::uint64_t b = r.first; b < r.end;) {
      // Whole runs of staged blocks are skipped a stretch at a time.
      const ByteRange one = bytes_of(*h_, b, b + 1);
      if (!map.covers(one)) {
        out.add(b, b + 1);
        ++b;
        continue;
      }
      auto it = map.stretches().upper_bound(one.offset);
      const std::uint64_t staged_end = std::prev(it)->second.end;
      b = std::max(b + 1, std::min(r.end, staged_end / h_->block_size));
    }
  }
  return out;
}

bool Repair::segment_ready(std::uint64_t s) {
  // Every block of the segment that the file lacks or that differs must be
  // staged; the others are the file's own.
  const BlockRun seg = blocks_of_segments(*h_, s, s + 1);
  const auto& runs = scan_.differ.runs();
  auto it = std::upper_bound(runs.begin(), runs.end(), seg.first,
                             [](std::uint64_t b, const BlockRun& r) { return b < r.end; });
  for (; it != runs.end() && it->first < seg.end; ++it) {
    const std::uint64_t first = std::max(it->first, seg.first);
    const std::uint64_t end = std::min(it->end, seg.end);
    if (!staging_.map().covers(bytes_of(*h_, first, end))) return false;
  }
  // Past the file's end only staged bytes can stand.
  const ByteRange bytes = bytes_of(*h_, seg.first, seg.end);
  if (bytes.end() > scan_.file_size) {
    const std::uint64_t from = std::max(bytes.offset, scan_.file_size);
    if (!staging_.map().covers({from, bytes.end() - from})) return false;
  }
  return true;
}

bool Repair::check_segments(const BlockRuns& segments, BlockRuns& bad, BlockRuns& lacking) {
  Assembly assembly(exists_ ? &file_ : nullptr, scan_.file_size, staging_);
  Sha256 sha;
  if (!sha.ok()) {
    msg::cant_use_blocks(h_->block_size, ENOMEM);
    return false;
  }
  Progress verifying("verifying", cmd_.file, std::nullopt);
  std::uint64_t done = 0;
  for (const BlockRun& run : segments.runs()) {
    for (std::uint64_t s = run.first; s < run.end; ++s) {
      if (!segment_ready(s)) {
        lacking.add(s, s + 1);
        continue;
      }
      const BlockRun blocks = blocks_of_segments(*h_, s, s + 1);
      const ByteRange bytes = bytes_of(*h_, blocks.first, blocks.end);
      sha.restart();
      if (!assembly.hash(bytes.offset, bytes.end(), sha, verifying, done)) {
        if (assembly.staging_failed()) {
          msg::cant_read(staging_.path().c_str(), assembly.error());
        } else {
          msg::cant_read(cmd_.file, assembly.error() != 0 ? assembly.error() : msg::kFileChanged);
        }
        return false;
      }
      Sha256Digest expected;
      if (!index_.segment_digest(s, expected)) {
        msg::cant_read(index_name_.c_str(), index_.error());
        return false;
      }
      if (sha.finish() != expected) bad.add(s, s + 1);
    }
  }
  return true;
}

bool Repair::check_every_segment(BlockRuns& bad) {
  scan_.digest.restart();
  scan_.checked = 0;
  BlockRuns lacking;
  return check_segments(BlockRuns::all(h_->segment_count()), bad, lacking);
}

bool Repair::fetch_from(std::size_t k, const BlockRuns& blocks, BlockRuns& missing) {
  RangeSource* src = source(k);
  if (src == nullptr) {
    for (const BlockRun& r : blocks.runs()) missing.add(r.first, r.end);
    if (sources_[k].unreadable) read_failed_ = true;
    return true;
  }
  const std::vector<ByteRange> ranges = ranges_for(*h_, blocks, src->merge_gap());
  std::uint64_t total = 0;
  for (const ByteRange& r : ranges) total += r.length;
  Progress fetching("fetching", cmd_.file, total);
  std::uint64_t done = 0;
  StagingSink sink(staging_, ranges, fetching, done);
  const FetchStatus status = src->fetch(ranges, h_->file_size, sink);
  const bool all_came = sink.commit(*h_, missing);
  fetched_ += sink.bytes();
  fetched_blocks_ += sink.blocks();
  staging_.sync();
  if (staging_.error() != 0) {
    msg::cant_write(staging_.path().c_str(), staging_.error());
    return false;
  }
  switch (status) {
    case FetchStatus::kDone:
      // A source that says it is done must have given every byte.
      if (!all_came) read_failed_ = true;
      break;
    case FetchStatus::kStopped:
      break;
    case FetchStatus::kFailed:
      fetch_msg::cant_read_source(src->name().c_str(), src->error().c_str());
      sources_[k].unreadable = true;
      read_failed_ = true;
      break;
    case FetchStatus::kMismatch:
      fetch_msg::source_mismatch(src->name().c_str(), src->error().c_str());
      sources_[k].mismatched = true;
      break;
    case FetchStatus::kChanged:
      // What came may be of two copies; the next run, with the new copy's
      // index, starts afresh.
      fetch_msg::source_mismatch(src->name().c_str(), src->error().c_str());
      sources_[k].mismatched = true;
      read_failed_ = true;
      break;
  }
  return true;
}

// The blocks wanted are fetched from the first source, then every segment
// that holds one is checked; a segment that fails is fetched whole from the
// same source, and one that fails again from the next; what a source could
// not give at all goes to the next one. Each segment moves on at most twice
// per source, so the rounds end.
Repair::Gathered Repair::gather(BlockRuns wanted, BlockRuns to_check, BlockRuns whole_first) {
  BlockRuns whole = std::move(whole_first);  // segments to fetch whole from this source
  read_failed_ = false;
  for (std::size_t k = 0; k < sources_.size(); ++k) {
    if (wanted.empty() && whole.empty() && to_check.empty()) break;
    BlockRuns missing;
    if (!fetch_from(k, unite(wanted, blocks_of(whole)), missing)) return Gathered::kFailed;
    BlockRuns bad, lacking;
    if (!check_segments(unite(to_check, whole), bad, lacking)) return Gathered::kFailed;
    // A segment that fails with some of its blocks the file's own is fetched
    // whole from here; one that fails fetched whole from here is the next
    // source's turn.
    BlockRuns failed_whole, retry;
    const auto& w = whole.runs();
    std::size_t wi = 0;
    for (const BlockRun& r : bad.runs()) {
      for (std::uint64_t s = r.first; s < r.end; ++s) {
        while (wi < w.size() && w[wi].end <= s) ++wi;
        const bool was_whole = wi < w.size() && w[wi].first <= s;
        (was_whole ? failed_whole : retry).add(s, s + 1);
      }
    }
    if (!retry.empty() && sources_[k].usable()) {
      // Runs are added in order: a second round keeps its own lists.
      BlockRuns missing_again, bad_again, lacking_again;
      if (!fetch_from(k, blocks_of(retry), missing_again)) return Gathered::kFailed;
      if (!check_segments(retry, bad_again, lacking_again)) return Gathered::kFailed;
      missing = unite(missing, missing_again);
      lacking = unite(lacking, lacking_again);
      failed_whole = unite(failed_whole, bad_again);
    } else {
      failed_whole = unite(failed_whole, retry);
    }
    if (!failed_whole.empty() && sources_[k].usable()) {
      fetch_msg::segments_mismatch(sources_[k].text.c_str(), failed_whole.blocks());
    }
    wanted = missing;
    whole = failed_whole;
    to_check = unite(lacking, failed_whole);
  }
  if (wanted.empty() && whole.empty() && to_check.empty()) return Gathered::kAll;
  return read_failed_ ? Gathered::kUnreadable : Gathered::kNoMatch;
}

int Repair::finish_gathering(Gathered g) {
  switch (g) {
    case Gathered::kAll:
      return kFetchOk;
    case Gathered::kFailed:
      return kFetchFile;
    case Gathered::kUnreadable:
      fetch_msg::sources_unreadable(cmd_.file, staging_.path().c_str());
      return kFetchSource;
    case Gathered::kNoMatch:
      fetch_msg::no_source_matched(cmd_.file);
      return kFetchMismatch;
  }
  return kFetchFile;
}

bool Repair::whole_matches(bool& matches) {
  Assembly assembly(exists_ ? &file_ : nullptr, scan_.file_size, staging_);
  Sha256 sha;
  if (!sha.ok() || !sha.copy_from(scan_.digest)) {
    msg::cant_use_blocks(h_->block_size, ENOMEM);
    return false;
  }
  Progress verifying("verifying", cmd_.file, h_->file_size);
  std::uint64_t done = scan_.checked;
  if (!assembly.hash(scan_.checked, h_->file_size, sha, verifying, done)) {
    if (assembly.staging_failed()) {
      msg::cant_read(staging_.path().c_str(), assembly.error());
    } else if (assembly.error() != 0) {
      msg::cant_read(cmd_.file, assembly.error());
    } else {
      // Every segment was checked: a byte missing now was cut off since.
      msg::cant_read(cmd_.file, msg::kFileChanged);
    }
    return false;
  }
  matches = sha.finish() == h_->whole;
  return true;
}

int Repair::write_back() {
  if (!still_as_read()) return kFetchFile;
  if (!exists_) {
    FilePtr created(open_file(cmd_.file, "wb"));
    if (!created) {
      msg::cant_write(cmd_.file, errno);
      return kFetchFile;
    }
  }
  file_ = InputFile();
  InPlaceFile target(cmd_.file);
  if (!target) {
    msg::cant_write(cmd_.file, errno);
    return kFetchFile;
  }
  target.keep_holes();
  const std::uint64_t total = staging_.map().bytes();
  Progress writing("writing", cmd_.file, total);
  constexpr std::size_t kBuffer = std::size_t{1} << 20;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kBuffer]);
  if (buffer == nullptr) {
    target.close();
    msg::cant_use_blocks(h_->block_size, ENOMEM);
    return kFetchFile;
  }
  std::uint64_t done = 0;
  for (const auto& [start, s] : staging_.map().stretches()) {
    if (target.failed()) break;
    if (start >= h_->file_size) continue;
    const std::uint64_t end = std::min(s.end, h_->file_size);
    if (!target.start_packet({start, end - start})) break;
    for (std::uint64_t at = start; at < end && !target.failed();) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, kBuffer));
      if (!staging_.read(s.data_at + (at - start), buffer.get(), n)) {
        target.close();
        msg::cant_read(staging_.path().c_str(), staging_.error());
        return kFetchFile;
      }
      target.write(buffer.get(), n);
      at += n;
      done += n;
      writing.update(done);
    }
  }
  target.finish_exact(h_->file_size);
  if (target.failed()) return kFetchFile;
  // A file made here must keep its name through a power cut too.
  if (!exists_) make_name_durable(cmd_.file);
  staging_.remove();
  std::uint64_t requests = 0;
  for (const Source& s : sources_) {
    if (s.source != nullptr) requests += s.source->requests();
  }
  fetch_msg::repaired(cmd_.file, fetched_blocks_, fetched_, requests);
  return kFetchOk;
}

bool Repair::still_as_read() {
  FileStatus now;
  const bool there = status_of(cmd_.file, now);
  if (!there && errno != ENOENT) {
    msg::cant_read(cmd_.file, errno);
    return false;
  }
  bool same = there == exists_;
  if (same && there) {
    same = now.identity == st_.identity;
    // A device's node does not record writes to the device.
    if (same && st_.regular) {
      same = now.size == st_.size && now.modified == st_.modified && now.changed == st_.changed;
    }
  }
  if (!same) msg::cant_read(cmd_.file, msg::kFileChanged);
  return same;
}

int Repair::report_plan(const BlockRuns& wanted) {
  std::uint64_t gap = 0;
  if (!sources_.empty()) {
    if (RangeSource* src = source(0); src != nullptr) gap = src->merge_gap();
  }
  const std::vector<ByteRange> ranges = ranges_for(*h_, wanted, gap);
  return fetch_msg::plan(cmd_.file, sources_.empty() ? nullptr : sources_[0].text.c_str(), ranges,
                         wanted.blocks(), staging_.map().bytes(), scan_.file_size, h_->file_size)
             ? kFetchOk
             : kFetchFile;
}

int Repair::report_verify(const BlockRuns& differ) {
  const std::vector<ByteRange> ranges = ranges_for(*h_, differ, 0);
  fetch_msg::differs(cmd_.file, ranges, differ.blocks(), scan_.file_size, h_->file_size);
  return kFetchMismatch;
}

}  // namespace

int run_fetch(const FetchCommand& cmd) {
  Repair repair(cmd);
  return repair.run();
}

}  // namespace tald
