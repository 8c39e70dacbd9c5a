#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file.h"
#include "common/messages.h"
#include "common/progress.h"
#include "patch/in_place.h"
#include "platform/tree_write.h"
#include "tree/tree.h"
#include "tree/tree_format.h"
#include "tree/tree_messages.h"
#include "tree/tree_patch_reader.h"

namespace tald {

namespace {

// What a new directory needs while the run fills it, whatever it ends with.
constexpr std::uint32_t kOwnerAll = 0700;

// The directories from the tree's top down to the one that holds the
// current entry, each held open. Entries come in walk order, so each
// directory is opened once on the way down, and left, once every entry
// below it has been written, for good: one whose entries changed is then
// put on disk, and, once modes are on, one entered with permission bits
// gets them.
class DirStack {
 public:
  // A changed directory is put on disk when it is left, unless it lies on
  // synced_device (not 0), whose file system is put on disk at the end.
  DirStack(TreeDir top, const std::string& shown_top, std::uint64_t synced_device)
      : synced_device_(synced_device) {
    levels_.push_back({shown_top, std::move(top), std::nullopt, false});
  }

  // The directory that holds path's last component, reached from the top
  // one component at a time; null (errno set) when one on the way is
  // missing, a symlink or anything but a directory. It is closed (false)
  // when entered closed: a directory that a check expects the run to make.
  TreeDir* parent_of(std::string_view path) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
      const std::size_t slash = path.find('/', start);
      if (slash == std::string_view::npos) break;
      parts.push_back(path.substr(start, slash - start));
      start = slash + 1;
    }
    std::size_t kept = 0;
    while (kept < parts.size() && kept + 1 < levels_.size() &&
           levels_[kept + 1].name == parts[kept]) {
      ++kept;
    }
    while (levels_.size() > kept + 1) leave();
    for (std::size_t i = kept; i < parts.size(); ++i) {
      const std::string name(parts[i]);
      const TreeDir& at = levels_.back().dir;
      if (!at) {
        errno = ENOENT;  // nothing is there until the run makes it
        return nullptr;
      }
      TreeDir dir = at.open_dir(name.c_str());
      if (!dir) return nullptr;
      levels_.push_back({name, std::move(dir), std::nullopt, false});
    }
    return &levels_.back().dir;
  }

  // Enters the directory name of the one parent_of() gave last, which gets
  // the permission bits mode, if any, once it is left with modes on. dir
  // may be closed, for a directory that is not there yet.
  void enter(const std::string& name, TreeDir dir,
             std::optional<std::uint32_t> mode = std::nullopt) {
    levels_.push_back({name, std::move(dir), mode, false});
  }

  void set_modes(bool on) { modes_ = on; }

  // The directory parent_of() gave last has new or fewer entries.
  void changed() { levels_.back().changed = true; }

  // Leaves every directory but the top.
  void leave_to_top() {
    while (levels_.size() > 1) leave();
  }

  const TreeDir& top() const { return levels_.front().dir; }

  void leave_all() {
    while (!levels_.empty()) leave();
  }

  // Whether a directory left could not get its permission bits, reported.
  bool bits_failed() const { return bits_failed_; }

  // Whether every directory held below the top is still the one its parent
  // holds under its name: one moved out of the tree meanwhile would take
  // along whatever is written into it. The first that is not is reported,
  // once, and the run must stop.
  bool in_place() {
    if (moved_) return false;
    for (std::size_t i = 1; i < levels_.size() && levels_[i].dir; ++i) {
      if (!levels_[i - 1].dir.still_holds(levels_[i].name.c_str(), levels_[i].dir)) {
        msg::directory_moved(shown(i + 1).c_str());
        moved_ = true;
        return false;
      }
    }
    return true;
  }
  bool moved() const { return moved_; }

 private:
  struct Level {
    std::string name;  // the top's: as shown in messages
    TreeDir dir;
    std::optional<std::uint32_t> mode;
    bool changed;
  };

  void leave() {
    Level& level = levels_.back();
    if (!level.dir) {
      levels_.pop_back();
      return;
    }
    if (modes_ && level.mode && in_place()) {
      if (!level.dir.set_mode(*level.mode)) {
        const int err = errno;
        msg::cant_set_bits(shown().c_str(), err);
        bits_failed_ = true;
      }
      level.changed = true;
    }
    if (level.changed && (synced_device_ == 0 || level.dir.device() != synced_device_)) {
      level.dir.sync();
    }
    levels_.pop_back();
  }

  // The path of the directory `depth` levels down, the top being 1, as
  // messages show it; by default the innermost.
  std::string shown(std::size_t depth = 0) const {
    if (depth == 0) depth = levels_.size();
    std::string path;
    for (std::size_t i = 1; i < depth; ++i) path += (i > 1 ? "/" : "") + levels_[i].name;
    return shown_entry(levels_.front().name, path);
  }

  std::vector<Level> levels_;
  const std::uint64_t synced_device_;
  bool modes_ = false;
  bool bits_failed_ = false;
  bool moved_ = false;
};

// The last component of a path from the top.
std::string last_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

class TreeApplier {
 public:
  TreeApplier(const char* dir, InputFile& patch, const FileStatus& patch_st,
              std::span<std::uint8_t> buffer)
      : top_(shown_top(dir)),
        patch_(patch),
        patch_st_(patch_st),
        buffer_(buffer),
        progress_("-f", dir, patch_st.size) {}

  // Writes every entry of the patch, checked before, into the tree at top.
  // False after a reported failure. Bits that cannot be set (someone
  // else's file the user may write) fail the run but stop nothing: a rerun
  // would meet them again, and the rest must still be repaired.
  bool run(TreeDir top) {
    top_device_ = top.device();
    DirStack dirs(std::move(top), top_, top_device_);
    bool ok = check_parents(dirs) && write_entries(dirs);
    dirs.leave_to_top();
    // A directory gets its bits, maybe read-only, only once the whole run
    // has gone through: until then a rerun must be able to write into it.
    if (ok && directories_ > 0) ok = set_directory_modes(dirs);
    // Success is reported only for a repair that survives a power cut.
    if (ok && top_device_ != 0) {
      if (const int err = dirs.top().sync_file_system(); err != 0) {
        msg::cant_write(shown_entry(top_, "").c_str(), err);
        ok = false;
      }
    }
    dirs.leave_all();
    return ok && !dirs.moved() && !bits_failed_ && !dirs.bits_failed();
  }

 private:
  bool write_entries(DirStack& dirs) {
    if (!patch_.seek(0)) {
      report(PatchFault::kRead, patch_);
      return false;
    }
    TreePatchReader reader(patch_, patch_st_.size, buffer_);
    if (reader.read_header()) {
      TreeEntry entry;
      while (reader.next_entry(entry)) {
        shown_ = shown_entry(top_, entry.path);
        if (entry.kind == EntryKind::kExtra) {
          if (present(dirs, entry.path)) msg::not_in_good_copy(shown_.c_str());
        } else if (!write_entry(dirs, reader, entry)) {
          return false;
        }
        if (entry.kind == EntryKind::kDirectory) ++directories_;
        consumed_ = reader.position();
        progress_.update(consumed_);
      }
    }
    return read_through(reader);
  }

  // Reads the patch from its start again for the heads of its entries,
  // passing over packet data, and hands each to visit while it returns
  // true. False after a failure of visit's, or of the patch's, reported.
  template <typename Visit>
  bool each_entry(Visit visit) {
    if (!patch_.seek(0)) {
      report(PatchFault::kRead, patch_);
      return false;
    }
    TreePatchReader reader(patch_, patch_st_.size, buffer_);
    if (reader.read_header()) {
      TreeEntry entry;
      PatchPacket packet;
      while (reader.next_entry(entry)) {
        while (reader.next_packet(packet)) reader.skip_data(packet.length);
        shown_ = shown_entry(top_, entry.path);
        if (!visit(entry)) return false;
      }
    }
    return read_through(reader);
  }

  // Before the first write, every entry to be written must lie in a
  // directory of the tree, reached as the run will reach it, or in one an
  // entry before it makes: a patch made for another tree, or for this one
  // before its folders changed, is refused with nothing written. A
  // directory that cannot be entered stops the run here as it would later.
  bool check_parents(DirStack& dirs) {
    const bool ok = each_entry([&](const TreeEntry& entry) {
      if (entry.kind == EntryKind::kExtra) return true;
      TreeDir* parent = dirs.parent_of(entry.path);
      if (parent == nullptr) return fail(errno);
      if (entry.kind != EntryKind::kDirectory) return true;
      // Closed where the run is to make it, in place of what is there.
      const std::string name = last_name(entry.path);
      TreeDir dir = *parent ? parent->open_dir(name.c_str()) : TreeDir();
      if (!dir && *parent && errno != ENOENT && errno != ENOTDIR) return fail(errno);
      dirs.enter(name, std::move(dir));
      return true;
    });
    dirs.leave_to_top();
    return ok;
  }

  // Reads the patch again for its directories, and gives each its bits
  // once everything below it has them, so that a directory the user may
  // not search or write is still entered and changed first.
  bool set_directory_modes(DirStack& dirs) {
    dirs.set_modes(true);
    const bool ok = each_entry([&](const TreeEntry& entry) {
      if (entry.kind != EntryKind::kDirectory) return true;
      const std::string name = last_name(entry.path);
      TreeDir* parent = dirs.parent_of(entry.path);
      if (parent != nullptr && !dirs.in_place()) return false;
      TreeDir dir = parent != nullptr ? parent->open_dir(name.c_str()) : TreeDir();
      if (!dir) return fail(errno);
      dirs.enter(name, std::move(dir), entry.mode & kPermissionBits);
      return true;
    });
    if (!ok) dirs.set_modes(false);
    dirs.leave_to_top();
    return ok;
  }

  // Whether anything stands at path: an extra the patch records may have
  // gone since, or never been in this tree. One that cannot be looked at
  // counts as there.
  static bool present(DirStack& dirs, const std::string& path) {
    TreeDir* parent = dirs.parent_of(path);
    NodeKind kind = NodeKind::kNone;
    if (parent == nullptr) return errno != ENOENT && errno != ENOTDIR;
    return !parent->kind_of(last_name(path).c_str(), kind) ||
           kind != NodeKind::kNone;
  }

  // Whether the patch was read to its end as it was checked; reported if
  // not.
  bool read_through(const TreePatchReader& reader) {
    FileStatus now;
    if (reader.fault() == PatchFault::kRead) {
      report(PatchFault::kRead, patch_);
      return false;
    }
    if (reader.fault() != PatchFault::kNone || !patch_.status(now) ||
        now.size != patch_st_.size) {
      // The check passed: what differs now was changed meanwhile.
      report(PatchFault::kChanged, patch_);
      return false;
    }
    return true;
  }

  bool write_entry(DirStack& dirs, TreePatchReader& reader, const TreeEntry& entry) {
    TreeDir* parent = dirs.parent_of(entry.path);
    if (parent == nullptr) return fail(errno);
    // Checked before every entry; a move between the check and the write
    // still takes that one entry along.
    if (!dirs.in_place()) return false;
    const std::string name = last_name(entry.path);
    NodeKind kind;
    if (!parent->kind_of(name.c_str(), kind)) return fail(errno);
    // A directory in the way is never removed: what it holds may be all
    // that is left of something. Until the user moves it, no rerun can
    // get past it, so the message says so.
    if (kind == NodeKind::kDirectory && entry.kind != EntryKind::kDirectory) {
      msg::directory_in_the_way(shown_.c_str());
      return false;
    }
    switch (entry.kind) {
      case EntryKind::kFile:
        return write_file(dirs, *parent, name, kind, reader, entry);
      case EntryKind::kDirectory:
        return write_directory(dirs, *parent, name, kind, entry.mode & kPermissionBits);
      case EntryKind::kSymlink:
        return write_symlink(dirs, *parent, name, kind, entry.target);
      case EntryKind::kExtra:
        break;
    }
    return true;
  }

  // Removes what stands where an entry of another kind belongs.
  bool clear_way(DirStack& dirs, TreeDir& parent, const std::string& name, NodeKind kind,
                 NodeKind wanted) {
    if (kind == NodeKind::kNone || kind == wanted) return true;
    if (!parent.remove(name.c_str())) return fail(errno);
    dirs.changed();
    return true;
  }

  bool write_file(DirStack& dirs, TreeDir& parent, const std::string& name, NodeKind kind,
                  TreePatchReader& reader, const TreeEntry& entry) {
    if (!clear_way(dirs, parent, name, kind, NodeKind::kFile)) return false;
    bool created;
    std::FILE* stream = parent.open_file(name.c_str(), created);
    if (stream == nullptr) return fail(errno);
    if (created) dirs.changed();
    InPlaceFile file(shown_.c_str(), stream);
    // Every file written ends with the good copy's bits, so that a rerun
    // after an interruption ends in the same tree.
    file.set_mode_at_finish(entry.mode & kPermissionBits);
    FileStatus st;
    const bool have_status = status_of(stream, st);
    if (have_status && st.identity == patch_st_.identity) {
      file.close();
      msg::same_file(shown_.c_str());
      return false;
    }
    file.keep_holes();
    // A file on the top's file system is put on disk with it at the end.
    if (top_device_ != 0 && have_status && st.identity.device == top_device_) {
      file.defer_durability();
    }
    PatchFault fault = PatchFault::kNone;
    PatchPacket packet;
    while (fault == PatchFault::kNone && !file.failed() && reader.next_packet(packet)) {
      consumed_ = reader.position();
      if (packet.length == 0) continue;
      file.start_packet(packet);
      fault = copy_packet_data(patch_, file, packet.length, buffer_, PatchFault::kChanged,
                               progress_, consumed_);
      reader.data_read(packet.length);
    }
    // A fault of the reader's shows at the next entry.
    file.finish_exact(entry.size);
    if (fault != PatchFault::kNone) report(fault, patch_);
    if (const int err = file.mode_error(); err != 0) {
      msg::cant_set_bits(shown_.c_str(), err);
      bits_failed_ = true;
    }
    return fault == PatchFault::kNone && !file.failed();
  }

  bool write_directory(DirStack& dirs, TreeDir& parent, const std::string& name, NodeKind kind,
                       std::uint32_t mode) {
    if (!clear_way(dirs, parent, name, kind, NodeKind::kDirectory)) return false;
    if (kind != NodeKind::kDirectory) {
      if (!parent.make_dir(name.c_str(), mode | kOwnerAll)) return fail(errno);
      dirs.changed();
    }
    TreeDir dir = parent.open_dir(name.c_str());
    if (!dir) return fail(errno);
    dirs.enter(name, std::move(dir));
    return true;
  }

  bool write_symlink(DirStack& dirs, TreeDir& parent, const std::string& name, NodeKind kind,
                     const std::string& target) {
    std::string now;
    if (kind == NodeKind::kSymlink && parent.read_symlink(name.c_str(), now) && now == target) {
      return true;
    }
    if (kind != NodeKind::kNone) {
      if (!parent.remove(name.c_str())) return fail(errno);
      dirs.changed();
    }
    if (!parent.make_symlink(name.c_str(), target)) return fail(errno);
    dirs.changed();
    return true;
  }

  bool fail(int errnum) {
    msg::cant_write(shown_.c_str(), errnum);
    return false;
  }

  const std::string top_;
  InputFile& patch_;
  const FileStatus& patch_st_;
  std::span<std::uint8_t> buffer_;
  Progress progress_;
  std::uint64_t top_device_ = 0;  // 0: each file is put on disk by itself
  std::uint64_t consumed_ = 0;  // bytes of the patch read so far
  std::uint64_t directories_ = 0;  // directory entries written
  bool bits_failed_ = false;        // a file's, reported
  std::string shown_;           // the current entry's path, as messages show it
};

}  // namespace

int apply_tree_patch_file(const char* dir, const char* patchfile) {
  InputFile patch = InputFile::open(patchfile);
  if (!patch) {
    msg::cant_reado(patchfile, errno);
    return -1;
  }
  FileStatus patch_st;
  if (!patch.status(patch_st)) {
    msg::cant_read(patchfile, errno);
    return -1;
  }
  // The whole patch is checked before the first write, so it must be read
  // twice: a pipe cannot be.
  if (!patch_st.regular) {
    msg::cant_read(patchfile, patch_st.directory ? EISDIR : ESPIPE);
    return -1;
  }
  std::uint8_t head[kTreeHeaderSize];
  std::uint32_t block_size = 0;
  {
    TreePatchReader reader(patch, patch_st.size, {head, sizeof head});
    if (!reader.read_header()) {
      report(reader.fault(), patch);
      return -1;
    }
    block_size = reader.block_size();
  }
  const std::size_t buffer_size = std::min<std::size_t>(block_size, kMaxBufferSize);
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[buffer_size]);
  if (!buffer) {
    msg::cant_use_blocks(block_size, ENOMEM);
    return -1;
  }
  const std::span<std::uint8_t> scratch(buffer.get(), buffer_size);
  {
    if (!patch.seek(0)) {
      report(PatchFault::kRead, patch);
      return -1;
    }
    TreePatchReader reader(patch, patch_st.size, scratch);
    reader.read_header();
    TreeEntry entry;
    PatchPacket packet;
    while (reader.next_entry(entry)) {
      while (reader.next_packet(packet)) reader.skip_data(packet.length);
    }
    if (reader.fault() != PatchFault::kNone) {
      report(reader.fault(), patch);
      return -1;
    }
  }
  TreeDir top = TreeDir::open_top(dir);
  if (!top) {
    msg::cant_write(dir, errno);
    return -1;
  }
  TreeApplier applier(dir, patch, patch_st, scratch);
  return applier.run(std::move(top)) ? 0 : -1;
}

}  // namespace tald
