#include <cerrno>
#include <optional>

#include "checksum/crc32.h"
#include "common/block_reader.h"
#include "common/file.h"
#include "common/messages.h"
#include "common/progress.h"
#include "patch/block_diff.h"
#include "tree/tree.h"
#include "tree/tree_checksum_reader.h"
#include "tree/tree_format.h"
#include "tree/tree_messages.h"
#include "tree/tree_source.h"

namespace tald {

namespace {

// The good tree against the damaged tree's checksum file, both taken front
// to back in walk order, one entry of each at a time.
class TreePatchMaker {
 public:
  TreePatchMaker(TreeSource& tree, InputFile& check, TreeChecksumReader& stored, OutputFile& out,
                 Progress& progress)
      : tree_(tree),
        check_(check),
        stored_(stored),
        out_(out),
        progress_(progress),
        packets_(out, Form::kWide, progress),
        compare_modes_(stored.has_modes() && has_permission_bits()) {}

  // Writes every entry; false after a reported failure.
  bool run();

  std::uint64_t entries() const { return entries_; }

 private:
  bool next_stored();
  // Reads over the checksums of a stored file that no good file meets.
  bool skip_checksums(const StoredEntry* stored);
  bool good_entry(const WalkEntry& good, const StoredEntry* stored);
  bool good_file(const WalkEntry& good, const StoredEntry* stored);
  bool checksum_file_failed();
  // Whether the stored entry, of the good one's kind, has other bits.
  bool mode_differs(const WalkEntry& good, const StoredEntry& stored) const {
    return compare_modes_ && (stored.mode & kPermissionBits) != good.mode;
  }

  TreeSource& tree_;
  InputFile& check_;
  TreeChecksumReader& stored_;
  OutputFile& out_;
  Progress& progress_;
  PacketWriter packets_;
  // Bits are compared where both sides have them; a checksum file without
  // them (TALTRC), or a good tree whose system has none, leaves them out.
  const bool compare_modes_;
  std::uint64_t entries_ = 0;
  std::uint64_t done_ = 0;  // bytes of good files read
  StoredEntry entry_;
  bool have_stored_ = false;
};

bool TreePatchMaker::checksum_file_failed() {
  if (check_.error() != 0) {
    msg::cant_read(check_.path(), check_.error());
  } else {
    msg::invalid_checksum_file(check_.path());
  }
  return false;
}

bool TreePatchMaker::next_stored() {
  have_stored_ = stored_.next(entry_);
  return have_stored_ || (!stored_.invalid() && check_.error() == 0) || checksum_file_failed();
}

bool TreePatchMaker::skip_checksums(const StoredEntry* stored) {
  if (stored == nullptr || stored->kind != EntryKind::kFile) return true;
  StoredChecksums crcs(check_, stored_.blocks_of(*stored));
  return crcs.skip_rest() || checksum_file_failed();
}

bool TreePatchMaker::run() {
  if (!next_stored()) return false;
  WalkEntry good;
  bool have_good = tree_.next(good);
  while ((have_stored_ || have_good) && out_.error() == 0) {
    const int order = !have_stored_ ? 1 : !have_good ? -1 : compare_tree_paths(entry_.path, good.path);
    if (order < 0) {
      // Listed for the damaged tree only.
      write_entry_head(out_, entry_.path, EntryKind::kExtra);
      ++entries_;
      if (!skip_checksums(&entry_) || !next_stored()) return false;
      continue;
    }
    if (!good_entry(good, order == 0 ? &entry_ : nullptr)) return false;
    if (order == 0 && !next_stored()) return false;
    have_good = tree_.next(good);
  }
  return !tree_.failed();
}

bool TreePatchMaker::good_entry(const WalkEntry& good, const StoredEntry* stored) {
  if (good.kind == WalkKind::kFile) return good_file(good, stored);
  if (!skip_checksums(stored)) return false;
  if (good.kind == WalkKind::kDirectory) {
    if (stored != nullptr && stored->kind == EntryKind::kDirectory &&
        !mode_differs(good, *stored)) {
      return true;
    }
    write_entry_head(out_, good.path, EntryKind::kDirectory);
    out_.write_le32(good.mode);
  } else {
    if (stored != nullptr && stored->kind == EntryKind::kSymlink && stored->target == good.target) {
      return true;
    }
    write_entry_head(out_, good.path, EntryKind::kSymlink);
    out_.write_le32(static_cast<std::uint32_t>(good.target.size()));
    out_.write(good.target.data(), good.target.size());
  }
  ++entries_;
  return true;
}

bool TreePatchMaker::good_file(const WalkEntry& good, const StoredEntry* stored) {
  const bool was_file = stored != nullptr && stored->kind == EntryKind::kFile;
  std::optional<InputFile> in;
  std::uint64_t size = 0;
  if (good.size > 0) {
    in = tree_.open_file();
    FileStatus st;
    if (!*in) return false;
    if (!in->status(st)) {
      msg::cant_read(tree_.shown(), errno);
      return false;
    }
    size = st.size;
  }
  // A file of the stored size and bits gets an entry only if a block
  // differs: its head goes out just before the first packet.
  std::uint64_t count_at = 0;
  bool head_written = false;
  const auto write_head = [&] {
    write_entry_head(out_, good.path, EntryKind::kFile);
    out_.write_le32(good.mode);
    out_.write_le64(size);
    count_at = out_.tell();
    out_.write_le64(0);
    head_written = true;
  };
  if (!was_file || stored->size != size || mode_differs(good, *stored)) write_head();
  const std::uint64_t packets_before = packets_.count();
  StoredChecksums crcs(check_, was_file ? stored_.blocks_of(*stored) : 0);
  if (in) {
    BlockReader reader(*in, stored_.block_size(), BlockReader::Mode::kReplay);
    if (!reader.start()) {
      msg::cant_use_blocks(stored_.block_size(), errno);
      return false;
    }
    progress_.set_base(done_);
    reader.report_to(progress_);
    if (!head_written) packets_.precede_next_packet(write_head);
    write_differing_blocks(reader, stored_.block_size(), crcs, packets_);
    packets_.precede_next_packet(nullptr);
    if (check_.error() != 0) return checksum_file_failed();
    if (reader.out_of_memory()) {
      msg::cant_use_blocks(stored_.block_size(), ENOMEM);
      return false;
    }
    // The kernel reports a mapped page that vanished under a write as EFAULT.
    const int error = out_.error() == EFAULT              ? msg::kFileChanged
                      : reader.error() != 0               ? reader.error()
                      : reader.position() != size ? msg::kFileChanged
                                                          : 0;
    if (error != 0) {
      msg::cant_read(tree_.shown(), error);
      return false;
    }
    done_ += size;
  }
  if (!crcs.skip_rest()) return checksum_file_failed();
  if (!head_written) return true;
  const std::uint64_t end = out_.tell();
  out_.seek(count_at);
  out_.write_le64(packets_.count() - packets_before);
  out_.seek(end);
  ++entries_;
  return true;
}

}  // namespace

int create_tree_patch_file(const char* dir, const char* checkfile, const char* patchfile) {
  TreeSource tree;
  if (!tree.open(dir)) return -1;
  InputFile check = InputFile::open(checkfile);
  if (!check) {
    msg::cant_read(checkfile, errno);
    return -1;
  }
  TreeChecksumReader stored(check);
  if (!stored.start()) {
    if (check.error() != 0) {
      msg::cant_read(checkfile, check.error());
    } else {
      msg::invalid_checksum_file(checkfile);
    }
    return -1;
  }
  FileStatus check_st;
  const bool have_check_status = check.status(check_st);
  if (have_check_status && is_same_file(check_st, patchfile)) {
    msg::same_file(patchfile);
    return -1;
  }
  OutputFile out;
  if (!open_patch_output(out, patchfile)) return -1;
  tree.exclude_output(out, patchfile);
  // The checksum file, should it lie in the good tree, is no part of it.
  if (have_check_status && check_st.regular) tree.exclude(check_st.identity);
  write_tree_header(out, kTreePatchMagic, stored.block_size(), 0);
  crc32_init_table();

  Progress progress("-p", dir, std::nullopt);
  TreePatchMaker maker(tree, check, stored, out, progress);
  if (!maker.run()) return -1;
  if (out.error() == 0 && maker.entries() == 0) {
    out.abandon();
    msg::trees_identical();
    return -1;
  }
  out.seek(kTreeCountOffset);
  out.write_le64(maker.entries());
  if (const int err = out.finish(); err != 0) {
    msg::cant_write(patchfile, err);
    return -1;
  }
  return 0;
}

}  // namespace tald
