#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>

#include "checksum/block_checksums.h"
#include "checksum/crc32.h"
#include "common/block_reader.h"
#include "common/file.h"
#include "common/le.h"
#include "common/messages.h"
#include "common/progress.h"
#include "tree/tree.h"
#include "tree/tree_format.h"
#include "tree/tree_source.h"

namespace tald {

namespace {

// A file's checksums, a buffer of them per write.
class ChecksumWriter {
 public:
  explicit ChecksumWriter(OutputFile& out) : out_(out) {}
  ~ChecksumWriter() { flush(); }
  ChecksumWriter(const ChecksumWriter&) = delete;
  ChecksumWriter& operator=(const ChecksumWriter&) = delete;

  // False once a write has failed.
  bool add(std::span<const std::uint32_t> crcs) {
    for (const std::uint32_t crc : crcs) add(crc);
    return out_.error() == 0;
  }

  bool add(std::uint32_t crc, std::uint64_t count) {
    for (; count > 0 && out_.error() == 0; --count) add(crc);
    return out_.error() == 0;
  }

  void flush() {
    out_.write(buffer_, filled_);
    filled_ = 0;
  }

 private:
  void add(std::uint32_t crc) {
    if (filled_ == sizeof buffer_) flush();
    store_le32(std::span(buffer_).subspan(filled_).first<4>(), crc);
    filled_ += 4;
  }

  OutputFile& out_;
  std::uint8_t buffer_[65536];
  std::size_t filled_ = 0;
};

// Writes a file's size and checksums. False after a reported failure.
bool write_file_checksums(TreeSource& tree, const WalkEntry& entry, std::uint32_t block_size,
                          OutputFile& out, Progress& progress, std::uint64_t& done) {
  // An empty file has nothing to read.
  if (entry.size == 0) {
    out.write_le64(0);
    return true;
  }
  InputFile in = tree.open_file();
  if (!in) return false;
  FileStatus st;
  if (!in.status(st)) {
    msg::cant_read(tree.shown(), errno);
    return false;
  }
  out.write_le64(st.size);
  BlockReader reader(in, block_size, BlockReader::Mode::kStream);
  if (!reader.start()) {
    msg::cant_use_blocks(block_size, errno);
    return false;
  }
  progress.set_base(done);
  reader.report_to(progress);
  {
    ChecksumWriter crcs(out);
    checksum_blocks(reader, block_size, crcs);
  }
  // The size went out first: a file that has changed since would not
  // match its own checksums.
  const int error =
      reader.error() != 0 ? reader.error() : reader.position() != st.size ? msg::kFileChanged : 0;
  if (error != 0) {
    msg::cant_read(tree.shown(), error);
    return false;
  }
  done += st.size;
  return true;
}

// The entries a walk of dir finds now: for an output that cannot take the
// number back at the end. False after a reported failure.
bool count_entries(const char* dir, const OutputFile& out, const char* name,
                   std::uint64_t& count) {
  TreeSource tree(true);
  if (!tree.open(dir)) return false;
  tree.exclude_output(out, name);
  WalkEntry entry;
  count = 0;
  while (tree.next(entry)) ++count;
  return !tree.failed();
}

EntryKind kind_of(WalkKind kind) {
  switch (kind) {
    case WalkKind::kDirectory:
      return EntryKind::kDirectory;
    case WalkKind::kSymlink:
      return EntryKind::kSymlink;
    default:
      return EntryKind::kFile;
  }
}

}  // namespace

int create_tree_checksum_file(const char* dir, const char* checkfile, std::uint32_t block_size) {
  // Blocks of 0 bytes would record empty files whatever they hold.
  if (block_size == 0) {
    msg::cant_use_blocks(block_size, EINVAL);
    return -1;
  }
  TreeSource tree;
  if (!tree.open(dir)) return -1;
  OutputFile out;
  if (!out.open(checkfile)) {
    msg::cant_write(checkfile, errno);
    return -1;
  }
  tree.exclude_output(out, checkfile);
  // The number of entries comes first. It is written back at the end where
  // the output can seek; a pipe is given it up front from a walk of its
  // own, and a tree that changes in between fails the run.
  std::optional<std::uint64_t> counted;
  if (!out.seekable()) {
    std::uint64_t count = 0;
    if (!count_entries(dir, out, checkfile, count)) return -1;
    counted = count;
  }
  const bool modes = has_permission_bits();
  write_tree_header(out, modes ? kTreeChecksumModesMagic : kTreeChecksumMagic, block_size,
                    counted.value_or(0));
  crc32_init_table();

  Progress progress("-c", dir, std::nullopt);
  std::uint64_t entries = 0;
  std::uint64_t done = 0;
  WalkEntry entry;
  while (out.error() == 0 && tree.next(entry)) {
    ++entries;
    write_entry_head(out, entry.path, kind_of(entry.kind));
    if (modes && entry.kind != WalkKind::kSymlink) out.write_le32(entry.mode);
    if (entry.kind == WalkKind::kSymlink) {
      out.write_le32(static_cast<std::uint32_t>(entry.target.size()));
      out.write(entry.target.data(), entry.target.size());
    } else if (entry.kind == WalkKind::kFile &&
               !write_file_checksums(tree, entry, block_size, out, progress, done)) {
      return -1;
    }
  }
  if (tree.failed()) return -1;
  if (counted && *counted != entries && out.error() == 0) {
    msg::cant_read(dir, msg::kFileChanged);
    return -1;
  }
  if (!counted) {
    out.seek(kTreeCountOffset);
    out.write_le64(entries);
  }
  if (const int err = out.finish(); err != 0) {
    msg::cant_write(checkfile, err);
    return -1;
  }
  return 0;
}

}  // namespace tald
