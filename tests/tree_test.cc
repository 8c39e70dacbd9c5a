// tald-tree -c and -p through the binary: the walk, the tree checksum file
// and the tree patch, decoded entry by entry, and the command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/bytes.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {
namespace {

namespace fs = std::filesystem;

const std::string kGoldenDir = TALD_SOURCE_DIR "/tests/golden";

RunResult run_tree(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return run_program(TALD_TREE_BINARY, args, options);
}

// Reads the little-endian fields of an image front to back.
class Cursor {
 public:
  explicit Cursor(const std::string& bytes) : bytes_(bytes) {}
  bool take(std::size_t n, std::string& out) {
    if (bytes_.size() - at_ < n) return false;
    out = bytes_.substr(at_, n);
    at_ += n;
    return true;
  }
  bool u8(std::uint8_t& v) { return number(1, v); }
  bool u32(std::uint32_t& v) { return number(4, v); }
  bool u64(std::uint64_t& v) { return number(8, v); }
  bool text(std::string& out) {
    std::uint32_t n;
    return u32(n) && take(n, out);
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  template <typename T>
  bool number(std::size_t n, T& v) {
    if (bytes_.size() - at_ < n) return false;
    v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      v |= static_cast<T>(static_cast<T>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i));
    }
    at_ += n;
    return true;
  }
  const std::string& bytes_;
  std::size_t at_ = 0;
};

struct Packet {
  std::uint64_t offset;
  std::string data;
  bool operator==(const Packet&) const = default;
};

// One entry of either format; what its kind does not have stays empty.
struct Entry {
  std::string path;
  int kind = 0;
  std::uint32_t mode = 0;
  std::uint64_t size = 0;
  std::vector<std::uint32_t> crcs;
  std::vector<Packet> packets;
  std::string target;
};

struct Image {
  std::uint32_t block_size = 0;
  bool modes = false;  // a checksum file's entries carry permission bits
  std::vector<Entry> entries;
};

// The header both formats share; false unless it starts with `magic`.
bool parse_header(Cursor& in, const std::string& magic, Image& image, std::uint64_t& count) {
  std::string found;
  return in.take(6, found) && found == magic && in.u32(image.block_size) && in.u64(count);
}

// Either form: "TALTRM" holds a file's and a directory's bits right after
// the kind.
std::optional<Image> parse_checksums(const std::string& bytes) {
  Cursor in(bytes);
  Image image;
  std::uint64_t count;
  image.modes = bytes.starts_with("TALTRM");
  if (!parse_header(in, image.modes ? "TALTRM" : "TALTRC", image, count)) return std::nullopt;
  for (std::uint64_t i = 0; i < count; ++i) {
    Entry e;
    std::uint8_t kind;
    if (!in.text(e.path) || !in.u8(kind)) return std::nullopt;
    e.kind = kind;
    if (image.modes && (kind == 1 || kind == 2) && !in.u32(e.mode)) return std::nullopt;
    if (kind == 1) {
      if (!in.u64(e.size)) return std::nullopt;
      for (std::uint64_t b = 0; b < (e.size + image.block_size - 1) / image.block_size; ++b) {
        std::uint32_t crc;
        if (!in.u32(crc)) return std::nullopt;
        e.crcs.push_back(crc);
      }
    } else if (kind == 3) {
      if (!in.text(e.target)) return std::nullopt;
    } else if (kind != 2) {
      return std::nullopt;
    }
    image.entries.push_back(e);
  }
  if (!in.done()) return std::nullopt;
  return image;
}

std::optional<Image> parse_patch(const std::string& bytes) {
  Cursor in(bytes);
  Image image;
  std::uint64_t count;
  if (!parse_header(in, "TALTRP", image, count)) return std::nullopt;
  for (std::uint64_t i = 0; i < count; ++i) {
    Entry e;
    std::uint8_t kind;
    if (!in.text(e.path) || !in.u8(kind)) return std::nullopt;
    e.kind = kind;
    if (kind == 1) {
      std::uint64_t packets;
      if (!in.u32(e.mode) || !in.u64(e.size) || !in.u64(packets)) return std::nullopt;
      for (std::uint64_t p = 0; p < packets; ++p) {
        Packet packet;
        std::uint64_t length;
        if (!in.u64(packet.offset) || !in.u64(length) || !in.take(length, packet.data)) {
          return std::nullopt;
        }
        e.packets.push_back(packet);
      }
    } else if (kind == 2) {
      if (!in.u32(e.mode)) return std::nullopt;
    } else if (kind == 3) {
      if (!in.text(e.target)) return std::nullopt;
    } else if (kind != 4) {
      return std::nullopt;
    }
    image.entries.push_back(e);
  }
  if (!in.done()) return std::nullopt;
  return image;
}

// The same checksum file in the form without permission bits, which a
// system without them writes.
std::string without_bits(const std::string& bytes) {
  const auto image = parse_checksums(bytes);
  if (!image) return "";
  std::string out = "TALTRC" + le32(image->block_size) + le64(image->entries.size());
  for (const Entry& e : image->entries) {
    out += le32(static_cast<std::uint32_t>(e.path.size())) + e.path + static_cast<char>(e.kind);
    if (e.kind == 1) {
      out += le64(e.size);
      for (const std::uint32_t crc : e.crcs) out += le32(crc);
    } else if (e.kind == 3) {
      out += le32(static_cast<std::uint32_t>(e.target.size())) + e.target;
    }
  }
  return out;
}

std::vector<std::string> paths_of(const Image& image) {
  std::vector<std::string> paths;
  for (const Entry& e : image.entries) paths.push_back(e.path + ":" + std::to_string(e.kind));
  return paths;
}

std::uint32_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::uint32_t>(st.st_mode & 0777) : ~0u;
}

void make_file(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  write_file(path, bytes);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void make_dir(const std::string& path, mode_t mode = 0755) {
  fs::create_directories(path);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void make_link(const std::string& target, const std::string& path) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

std::string pattern(std::uint32_t seed, std::size_t n) {
  std::mt19937 rng(seed);
  return random_bytes(rng, n);
}

// A small good tree of every kind: nested and empty folders, an empty file,
// files of a few blocks at 1 KiB, a symlink, and names with a space, a
// newline and non-ASCII bytes.
class TreeTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kBlock = 1024;

  void SetUp() override {
    build(good_);
    fs::copy(good_, bad_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  void build(const std::string& top) {
    make_dir(top);
    make_file(top + "/a", pattern(1, 5000));
    make_dir(top + "/a b");
    make_file(top + "/a b/\xc3\xa9t\xc3\xa9", pattern(2, 1024));
    make_file(top + "/a b/line\nbreak", "x");
    make_dir(top + "/empty dir", 0700);
    make_file(top + "/empty", "");
    make_dir(top + "/sub/deep");
    make_file(top + "/sub/deep/tool", pattern(3, 3000), 0755);
    make_link("../a", top + "/sub/link");
    make_file(top + "/sub/z", pattern(4, 100));
  }

  static constexpr unsigned kNobody = 65534;

  // Gives the damaged tree to an ordinary user, who may read the patch.
  // Needs root.
  void hand_bad_tree_to_nobody() {
    ASSERT_EQ(::chmod(dir_.root().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(patch_.c_str(), 0644), 0);
    for (const auto& item : fs::recursive_directory_iterator(bad_)) {
      ASSERT_EQ(::lchown(item.path().c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chown(bad_.c_str(), kNobody, kNobody), 0);
  }

  // -c of the damaged tree, then -p of the good one: the patch, decoded.
  Image patch_for_damage() {
    RunResult r = run_tree({bad_, "-c" + std::to_string(kBlock), chk_});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run_tree({good_, "-p", chk_, patch_});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto image = parse_patch(read_file(patch_));
    EXPECT_TRUE(image.has_value());
    return image.value_or(Image{});
  }

  TempDir dir_;
  const std::string good_ = dir_.path("good");
  const std::string bad_ = dir_.path("bad");
  const std::string chk_ = dir_.path("bad.chk");
  const std::string patch_ = dir_.path("bad.patch");
};

// Siblings in the byte order of their names, a directory's contents right
// after it, before any sibling that follows it.
const std::vector<std::string> kWalk = {
    "a:1",         "a b:2",        "a b/line\nbreak:1", "a b/\xc3\xa9t\xc3\xa9:1",
    "empty:1",     "empty dir:2",  "sub:2",             "sub/deep:2",
    "sub/deep/tool:1", "sub/link:3", "sub/z:1"};

TEST_F(TreeTest, ChecksumFileListsEveryEntryInWalkOrder) {
  const RunResult r = run_tree({good_, "-c1024", chk_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto image = parse_checksums(read_file(chk_));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->block_size, 1024u);
  EXPECT_TRUE(image->modes);
  EXPECT_EQ(paths_of(*image), kWalk);
  for (const Entry& e : image->entries) {
    SCOPED_TRACE(e.path);
    if (e.kind == 3) {
      EXPECT_EQ(e.target, "../a");
    } else {
      EXPECT_EQ(e.mode, mode_of(good_ + "/" + e.path));
    }
    if (e.kind != 1) continue;
    const std::string bytes = read_file(good_ + "/" + e.path);
    EXPECT_EQ(e.size, bytes.size());
    EXPECT_EQ(checksum_image(bytes, 1024).substr(14), [&] {
      std::string crcs;
      for (std::uint32_t crc : e.crcs) crcs += le32(crc);
      return crcs;
    }());
  }
}

TEST_F(TreeTest, OnlyFilesDirectoriesAndLinksAreEntries) {
  ASSERT_EQ(::mkfifo((good_ + "/sub/fifo").c_str(), 0600), 0);
  const RunResult r = run_tree({good_, "-c", chk_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Skipped (not a file, directory or link): " + good_ + "/sub/fifo\n");
  const auto image = parse_checksums(read_file(chk_));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(paths_of(*image), kWalk);
}

// Nothing below the top is followed: a link to a folder is a link, and what
// it leads to is not walked.
TEST_F(TreeTest, LinksToFoldersAreNotFollowed) {
  make_link("/", good_ + "/root");
  make_link("sub", good_ + "/sub2");
  const RunResult r = run_tree({good_ + "/", "-c", chk_});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto image = parse_checksums(read_file(chk_));
  ASSERT_TRUE(image.has_value());
  std::vector<std::string> expected = kWalk;
  expected.insert(expected.begin() + 6, "root:3");
  expected.push_back("sub2:3");
  EXPECT_EQ(paths_of(*image), expected);
}

// An output written inside the tree, its temporary file and the file it
// replaces are never entries; the name is all that differs between the two.
TEST_F(TreeTest, OutputsInsideTheTreeAreLeftOut) {
  make_file(good_ + "/sub/tree.chk", "an older checksum file");
  RunResult r = run_tree({good_, "-c1024", good_ + "/sub/tree.chk"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto image = parse_checksums(read_file(good_ + "/sub/tree.chk"));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(paths_of(*image), kWalk);

  r = run_tree({good_, "-c1024", chk_});
  ASSERT_EQ(r.status, 0) << r.err;
  image = parse_checksums(read_file(chk_));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->entries.size(), kWalk.size() + 1) << "tree.chk, once written, is a file like any";

  // The checksum file read and the patch written inside the good tree.
  fs::remove(good_ + "/sub/tree.chk");
  fs::remove(bad_ + "/sub/z");
  ASSERT_EQ(run_tree({bad_, "-c1024", chk_}).status, 0);
  fs::copy_file(chk_, good_ + "/in.chk");
  make_file(good_ + "/out.patch", "an older patch");
  r = run_tree({good_, "-p", good_ + "/in.chk", good_ + "/out.patch"});
  ASSERT_EQ(r.status, 0) << r.err;
  image = parse_patch(read_file(good_ + "/out.patch"));
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(paths_of(*image), std::vector<std::string>{"sub/z:1"});
}

// A name may hold any byte but '/' and NUL: in every message it reaches the
// terminal escaped, so that it can neither drive the terminal nor pass for
// a line of tald-tree's own.
TEST_F(TreeTest, NamesInMessagesAreEscaped) {
  ASSERT_EQ(::mkfifo((bad_ + "/sub/t\x1b]0;pwned\x07").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((good_ + "/sub/\x1b[2J").c_str(), 0600), 0);
  write_file(bad_ + "/y\nAll repaired.", "extra");
  make_file(good_ + "/z\r\x7f", "a file");
  make_dir(bad_ + "/z\r\x7f/kept");
  RunResult r = run_tree({bad_, "-c", chk_});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Skipped (not a file, directory or link): " + bad_ + "/sub/t\\x1b]0;pwned\\x07\n");
  r = run_tree({good_, "-p", chk_, patch_});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Skipped (not a file, directory or link): " + good_ + "/sub/\\x1b[2J\n");
  r = run_tree({bad_, "-f", patch_});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Not in the good copy: " + bad_ + "/y\\nAll repaired.\n" +
                       "Can't write to file " + bad_ + "/z\\x0d\\x7f: " + std::strerror(EISDIR) +
                       "; move it away, then run -f again\n");
}

// Bits are compared only where the checksum file holds them: one in the
// form a system without them writes leaves them out.
TEST_F(TreeTest, ChecksumFilesWithoutBitsLeaveThemOut) {
  ASSERT_EQ(::chmod((bad_ + "/sub/z").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((bad_ + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(run_tree({bad_, "-c", chk_}).status, 0);
  write_file(chk_, without_bits(read_file(chk_)));
  const RunResult r = run_tree({good_, "-p", chk_, patch_});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "The trees are identical, no patch created.\n");
}

TEST_F(TreeTest, IdenticalTreesMakeNoPatch) {
  make_file(patch_, "kept");
  ASSERT_EQ(run_tree({bad_, "-c", chk_}).status, 0);
  const RunResult r = run_tree({good_, "-p", chk_, patch_});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "The trees are identical, no patch created.\n");
  EXPECT_EQ(read_file(patch_), "kept");
  EXPECT_TRUE(temp_files(dir_.root()).empty());
}

// Each way a tree gets damaged, and the entries the patch must then hold:
// path, kind and, for a file, its packets as (offset, length) pairs.
struct Damage {
  const char* name;
  void (*damage)(const std::string& bad);
  std::vector<std::string> entries;
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> packets;  // per file entry
};

void flip(const std::string& path, std::uint64_t offset) {
  std::string bytes = read_file(path);
  bytes[offset] = static_cast<char>(bytes[offset] ^ 0x20);
  write_file(path, bytes);
}

const Damage kDamages[] = {
    {"flipped bytes", [](const std::string& bad) { flip(bad + "/a", 10), flip(bad + "/a", 4500); },
     {"a:1"}, {{{0, 1024}, {4096, 904}}}},
    {"a cut file", [](const std::string& bad) { fs::resize_file(bad + "/a", 2048); },
     {"a:1"}, {{{2048, 2952}}}},
    {"a longer file",
     [](const std::string& bad) { write_file(bad + "/sub/z", read_file(bad + "/sub/z") + "more"); },
     {"sub/z:1"}, {{{0, 100}}}},
    {"a deleted file", [](const std::string& bad) { fs::remove(bad + "/sub/deep/tool"); },
     {"sub/deep/tool:1"}, {{{0, 3000}}}},
    {"a deleted folder", [](const std::string& bad) { fs::remove_all(bad + "/sub"); },
     {"sub:2", "sub/deep:2", "sub/deep/tool:1", "sub/link:3", "sub/z:1"}, {{{0, 3000}}, {{0, 100}}}},
    {"a folder replaced by a file",
     [](const std::string& bad) {
       fs::remove_all(bad + "/a b");
       write_file(bad + "/a b", "now a file");
     },
     {"a b:2", "a b/line\nbreak:1", "a b/\xc3\xa9t\xc3\xa9:1"}, {{{0, 1}}, {{0, 1024}}}},
    {"a file replaced by a folder",
     [](const std::string& bad) {
       fs::remove(bad + "/sub/z");
       fs::create_directories(bad + "/sub/z/inner");
     },
     {"sub/z:1", "sub/z/inner:4"}, {{{0, 100}}}},
    {"extra files", [](const std::string& bad) {
       write_file(bad + "/extra", "x");
       fs::create_directories(bad + "/sub/deep/more");
       write_file(bad + "/sub/deep/more/x", "x");
     },
     {"extra:4", "sub/deep/more:4", "sub/deep/more/x:4"}, {}},
    {"a changed link",
     [](const std::string& bad) {
       fs::remove(bad + "/sub/link");
       make_link("deep", bad + "/sub/link");
     },
     {"sub/link:3"}, {}},
    {"an emptied file", [](const std::string& bad) { fs::resize_file(bad + "/a b/line\nbreak", 0); },
     {"a b/line\nbreak:1"}, {{{0, 1}}}},
    {"a filled empty file", [](const std::string& bad) { write_file(bad + "/empty", "data"); },
     {"empty:1"}, {{}}},
    {"permission bits alone",
     [](const std::string& bad) {
       ::chmod((bad + "/sub/deep/tool").c_str(), 0644);
       ::chmod((bad + "/empty dir").c_str(), 0755);
       ::chmod((bad + "/sub/z").c_str(), 0600);
     },
     {"empty dir:2", "sub/deep/tool:1", "sub/z:1"}, {{}, {}}},
    {"permission bits and bytes",
     [](const std::string& bad) {
       flip(bad + "/sub/z", 50);
       ::chmod((bad + "/sub/z").c_str(), 0444);
     },
     {"sub/z:1"}, {{{0, 100}}}},
};

TEST_F(TreeTest, DamagedTreesGetExactlyWhatDiffers) {
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    fs::remove_all(bad_);
    fs::copy(good_, bad_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    d.damage(bad_);
    const Image image = patch_for_damage();
    EXPECT_EQ(image.block_size, kBlock);
    EXPECT_EQ(paths_of(image), d.entries);
    std::size_t file = 0;
    for (const Entry& e : image.entries) {
      SCOPED_TRACE(e.path);
      if (e.kind == 3) {
        EXPECT_EQ(e.target, fs::read_symlink(good_ + "/" + e.path).string());
      } else if (e.kind != 4) {
        EXPECT_EQ(e.mode, mode_of(good_ + "/" + e.path));
      }
      if (e.kind != 1) continue;
      const std::string good = read_file(good_ + "/" + e.path);
      EXPECT_EQ(e.size, good.size());
      ASSERT_LT(file, d.packets.size());
      std::vector<Packet> expected;
      for (const auto& [offset, length] : d.packets[file]) expected.push_back({offset, good.substr(offset, length)});
      EXPECT_EQ(e.packets, expected);
      ++file;
    }
  }
}

// Everything under top, links not followed: path, kind, permission bits,
// and a file's bytes or a link's target.
std::vector<std::string> snapshot(const std::string& top) {
  std::vector<std::string> rows;
  for (const auto& item : fs::recursive_directory_iterator(top)) {
    const std::string path = item.path().string();
    std::string row = path.substr(top.size() + 1) + "|" + std::to_string(mode_of(path)) + "|";
    if (item.is_symlink()) {
      row += "link " + fs::read_symlink(item.path()).string();
    } else if (item.is_directory()) {
      row += "dir";
    } else {
      row += "file " + read_file(path);
    }
    rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The three steps repair each damage, leave the extras where they were,
// and a second -f changes nothing; a folder where the good tree has a file
// stops the run, since a folder is never removed.
TEST_F(TreeTest, RoundTripsRepairEveryDamage) {
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    fs::remove_all(bad_);
    fs::copy(good_, bad_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    d.damage(bad_);
    std::vector<std::string> extras;
    for (const std::string& row : snapshot(bad_)) {
      if (!fs::exists(fs::symlink_status(good_ + "/" + row.substr(0, row.find('|'))))) {
        extras.push_back(row);
      }
    }
    patch_for_damage();
    const RunResult r = run_tree({bad_, "-f", patch_});
    if (std::string(d.name) == "a file replaced by a folder") {
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.err, "Can't write to file " + bad_ + "/sub/z: " + std::strerror(EISDIR) +
                           "; move it away, then run -f again\n");
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected = snapshot(good_);
    expected.insert(expected.end(), extras.begin(), extras.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(snapshot(bad_), expected);
    EXPECT_EQ(run_tree({bad_, "-f", patch_}).status, 0);
    EXPECT_EQ(snapshot(bad_), expected);
  }
}

// An ordinary user repairs a tree of their own that holds read-only files
// and folders: the patch's bits come last, so a second run, like one that
// finishes an interrupted run, can still write everything.
TEST_F(TreeTest, AnOrdinaryUserRepairsReadOnlyEntriesTwice) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to hand the tree to another user";
  make_file(good_ + "/ro", pattern(5, 3000), 0444);
  make_file(bad_ + "/ro", pattern(6, 3000), 0444);  // the user's own, damaged
  make_dir(good_ + "/shut");
  make_file(good_ + "/shut/in", "inside", 0400);
  ASSERT_EQ(::chmod((good_ + "/shut").c_str(), 0555), 0);
  patch_for_damage();
  hand_bad_tree_to_nobody();
  RunOptions nobody;
  nobody.user = kNobody;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "once" : "again");
    const RunResult r = run_tree({bad_, "-f", patch_}, nobody);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(snapshot(bad_) == snapshot(good_));
  }
}

// Someone else's file and folder that the user may write: the file's data
// is repaired, but neither's bits can be set. The run says so of each,
// goes on with the rest, and fails.
TEST_F(TreeTest, BitsThatCannotBeSetFailTheRunButStopNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to hand the tree to another user";
  flip(bad_ + "/a", 10);
  flip(bad_ + "/sub/z", 10);
  make_file(bad_ + "/a", read_file(bad_ + "/a"), 0666);
  make_dir(bad_ + "/empty dir", 0777);
  patch_for_damage();
  hand_bad_tree_to_nobody();
  ASSERT_EQ(::chown((bad_ + "/a").c_str(), 0, 0), 0);
  ASSERT_EQ(::chown((bad_ + "/empty dir").c_str(), 0, 0), 0);
  RunOptions nobody;
  nobody.user = kNobody;
  const RunResult r = run_tree({bad_, "-f", patch_}, nobody);
  EXPECT_EQ(r.status, 255);
  const std::string eperm = std::strerror(EPERM);
  EXPECT_EQ(r.err, "Can't set the permission bits of " + bad_ + "/a: " + eperm + "\n" +
                       "Can't set the permission bits of " + bad_ + "/empty dir: " + eperm + "\n");
  EXPECT_TRUE(read_file(bad_ + "/a") == read_file(good_ + "/a"));
  EXPECT_TRUE(read_file(bad_ + "/sub/z") == read_file(good_ + "/sub/z"));
  EXPECT_EQ(mode_of(bad_ + "/a"), 0666u);
  EXPECT_EQ(mode_of(bad_ + "/sub/z"), 0644u);
}

// Runs tald-tree under a soft limit of 256 open files, which it may raise.
RunResult run_tree_with_few_files(const std::vector<std::string>& args) {
  std::vector<std::string> sh = {"-c", "ulimit -Sn 256 && exec \"$0\" \"$@\"", TALD_TREE_BINARY};
  sh.insert(sh.end(), args.begin(), args.end());
  return run_program("/bin/sh", sh);
}

// Every step holds a directory open per level: a tree deeper than the
// limit on open files a run starts with still goes through all three.
TEST_F(TreeTest, TreesDeeperThanTheOpenFileLimit) {
  constexpr int kDepth = 300;
  struct rlimit limit;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2 * kDepth) {
    GTEST_SKIP() << "the hard limit on open files is below " << 2 * kDepth;
  }
  std::string chain;
  for (int i = 0; i < kDepth; ++i) chain += "/d";
  make_dir(good_ + chain);
  make_file(good_ + chain + "/bottom", "good");
  make_dir(bad_ + chain);
  make_file(bad_ + chain + "/bottom", "BAD!");
  RunResult r = run_tree_with_few_files({bad_, "-c", chk_});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_tree_with_few_files({good_, "-p", chk_, patch_});
  ASSERT_EQ(r.status, 0) << r.err;
  r = run_tree_with_few_files({bad_, "-f", patch_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(bad_ + chain + "/bottom"), "good");
  EXPECT_TRUE(snapshot(bad_) == snapshot(good_));
}

// A chain of `depth` folders called name under top, each in the one
// before; made and removed through descriptors, as its path may be longer
// than the system takes.
void make_chain(const std::string& top, const std::string& name, int depth) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    const int made = ::mkdirat(fd, name.c_str(), 0755);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_EQ(made, 0);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
}

void remove_chain(const std::string& top, const std::string& name) {
  std::vector<int> fds = {::open(top.c_str(), O_RDONLY | O_DIRECTORY)};
  while (fds.back() >= 0) fds.push_back(::openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
  fds.pop_back();
  for (std::size_t i = fds.size() - 1; i > 0; --i) {
    ::close(fds[i]);
    EXPECT_EQ(::unlinkat(fds[i - 1], name.c_str(), AT_REMOVEDIR), 0);
  }
  ::close(fds[0]);
}

// Reading a checksum file costs the longest path in it, not the sum of the
// paths above each entry: a chain of 500 folders of long names lists 31 MB
// of paths, and -p of it fits in 32 MiB.
TEST_F(TreeTest, ReadingDeepChecksumFilesTakesLittleMemory) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under an address space limit";
  const std::string name(250, 'n');
  make_chain(good_ + "/sub", name, 500);
  RunResult r = run_tree({good_, "-c", chk_});
  ASSERT_EQ(r.status, 0) << r.err;
  RunOptions limited;
  limited.address_space_limit = std::uint64_t{32} << 20;
  r = run_tree({good_, "-p", chk_, patch_}, limited);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "The trees are identical, no patch created.\n");
  remove_chain(good_ + "/sub", name);
}

// Sends sig to pid as soon as a temporary file shows in directory, holding
// the run still while it looks; false when the run ended first.
bool signal_once_a_temp_file_shows(pid_t pid, const std::string& directory, int sig) {
  for (int i = 0; i < 20000; ++i) {
    ::kill(pid, SIGSTOP);
    const bool shows = !temp_files(directory).empty();
    if (shows) ::kill(pid, sig);
    ::kill(pid, SIGCONT);
    if (shows) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// A signal in the middle of -c or -p ends the run by that signal, with
// neither the output nor its temporary file left behind.
TEST_F(TreeTest, ASignalMidRunLeavesNoOutput) {
  const std::string big(std::size_t{96} << 20, 'x');
  write_file(good_ + "/sub/big", big);
  write_file(bad_ + "/sub/big", big);
  ASSERT_EQ(run_tree({bad_, "-c", chk_}).status, 0);
  const std::string fresh_chk = dir_.path("fresh.chk");
  for (const auto& args : {std::vector<std::string>{bad_, "-c", fresh_chk},
                           std::vector<std::string>{good_, "-p", chk_, patch_}}) {
    SCOPED_TRACE(args[1]);
    const pid_t pid = spawn_program(TALD_TREE_BINARY, args);
    const bool caught = signal_once_a_temp_file_shows(pid, dir_.root(), SIGTERM);
    const int status = wait_for(pid);
    if (!caught) GTEST_SKIP() << "the run ended before it could be stopped in its course";
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(temp_files(dir_.root()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(args.back()));
  }
}

// A hard-linked file gets a copy of its own before -f writes it. A signal
// while the copy is made leaves neither the copy nor a changed original;
// SIGKILL, which no handler sees, leaves the copy, and the rerun that
// repairs the file removes it.
TEST_F(TreeTest, ASignalWhileAHardLinkIsCopied) {
  const std::string big(std::size_t{96} << 20, 'x');
  const std::string outside = dir_.path("outside");
  write_file(outside, big);
  ASSERT_EQ(::link(outside.c_str(), (bad_ + "/sub/big").c_str()), 0);
  std::string good = big;
  good[1000] = 'y';
  write_file(good_ + "/sub/big", good);
  patch_for_damage();
  int caught_in = 0;
  for (const int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGKILL");
    const pid_t pid = spawn_program(TALD_TREE_BINARY, {bad_, "-f", patch_});
    const bool caught = signal_once_a_temp_file_shows(pid, bad_ + "/sub", sig);
    EXPECT_EQ(wait_for(pid), 128 + sig);
    if (!caught) continue;
    ++caught_in;
    EXPECT_TRUE(read_file(outside) == big);
    if (sig == SIGTERM) {
      EXPECT_EQ(temp_files(bad_ + "/sub"), std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(temp_files(bad_ + "/sub").size(), 1u);
    const RunResult r = run_tree({bad_, "-f", patch_});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(temp_files(bad_ + "/sub"), std::vector<std::string>{});
    EXPECT_TRUE(read_file(bad_ + "/sub/big") == good);
    EXPECT_TRUE(read_file(outside) == big);
  }
  if (caught_in == 0) GTEST_SKIP() << "the copy was made before the run could be stopped";
}

// A folder moved out of the tree while -f fills it, or put back with another
// in its place, stops the run: at most the one entry under way lands where
// it went.
TEST_F(TreeTest, AFolderMovedOutMidRunStopsIt) {
  make_dir(good_ + "/fill");
  for (int i = 0; i < 3000; ++i) write_file(good_ + "/fill/f" + std::to_string(i), "x");
  const std::string elsewhere = dir_.path("elsewhere");
  int caught_in = 0;
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "moved, another in its place" : "moved away");
    fs::remove_all(bad_);
    fs::remove_all(elsewhere);
    build(bad_);
    make_dir(bad_ + "/fill");
    patch_for_damage();
    const pid_t pid = spawn_program(TALD_TREE_BINARY, {bad_, "-f", patch_}, dir_.path("err"));
    std::size_t landed = 0;
    bool caught = false;
    for (int i = 0; i < 20000 && !caught; ++i) {
      ::kill(pid, SIGSTOP);
      landed = static_cast<std::size_t>(std::distance(fs::directory_iterator(bad_ + "/fill"),
                                                      fs::directory_iterator()));
      caught = landed >= 20 && landed < 3000;
      if (caught) {
        fs::rename(bad_ + "/fill", elsewhere);
        if (replaced) make_dir(bad_ + "/fill");
      }
      ::kill(pid, SIGCONT);
      if (!caught) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const int status = wait_for(pid);
    if (!caught) continue;
    ++caught_in;
    EXPECT_EQ(status, 255);
    EXPECT_EQ(read_file(dir_.path("err")),
              "Can't write to file " + bad_ + "/fill: Directory moved during the run\n");
    const auto now = static_cast<std::size_t>(
        std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()));
    EXPECT_LE(now, landed + 1);
  }
  if (caught_in == 0) GTEST_SKIP() << "the run ended before it could be stopped in its course";
}

// Blocks that lie in holes are never read, on either side: a sparse file
// past 4 GiB in a tree costs what its data costs.
TEST_F(TreeTest, SparseFileOverFourGiB) {
  TALD_NOT_UNDER_QEMU("ftruncate'd files of 5 GiB on an emulated CPU");
  const std::uint64_t size = (std::uint64_t{5} << 30) + 7;
  const std::uint64_t mark = (std::uint64_t{1} << 32) + 5000;
  for (const std::string& top : {good_, bad_}) {
    const std::string path = top + "/sub/disk.img";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    const std::string bytes = top == good_ ? "good bytes" : "BAD BYTES!";
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(mark)), 10);
    ::close(fd);
  }
  const Image image = patch_for_damage();
  ASSERT_EQ(paths_of(image), std::vector<std::string>{"sub/disk.img:1"});
  ASSERT_EQ(run_tree({bad_, "-f", patch_}).status, 0);
  EXPECT_EQ(fs::file_size(bad_ + "/sub/disk.img"), size);
  std::string repaired(10, '\0');
  const int fd = ::open((bad_ + "/sub/disk.img").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pread(fd, repaired.data(), 10, static_cast<off_t>(mark)), 10);
  ::close(fd);
  EXPECT_EQ(repaired, "good bytes");
  const Entry& e = image.entries[0];
  EXPECT_EQ(e.size, size);
  ASSERT_EQ(e.packets.size(), 1u);
  EXPECT_EQ(e.packets[0].offset, mark / kBlock * kBlock);
  std::string block(kBlock, '\0');
  block.replace(mark % kBlock, 10, "good bytes");
  EXPECT_TRUE(e.packets[0].data == block);
}

// A checksum file that no walk could have written is refused before a
// patch is made.
TEST_F(TreeTest, BrokenChecksumFilesAreRefused) {
  const std::string head = "TALTRC" + le32(16);
  const auto entry = [](const std::string& path, int kind, const std::string& rest = "") {
    return le32(static_cast<std::uint32_t>(path.size())) + path + static_cast<char>(kind) + rest;
  };
  const std::string file_a = entry("a", 1, le64(3) + le32(crc_of("abc")));
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"another magic", "TALCHK" + le32(16) + le64(0)},
      {"a cut header", head + le32(0)},
      {"blocks of 0 bytes", "TALTRC" + le32(0) + le64(1) + file_a},
      {"fewer entries than counted", head + le64(2) + file_a},
      {"more entries than counted", head + le64(1) + file_a + entry("b", 2)},
      {"cut in a path", head + le64(1) + le32(5) + "ab"},
      {"cut in the checksums", head + le64(1) + file_a.substr(0, file_a.size() - 1)},
      {"an absolute path", head + le64(1) + entry("/x", 2)},
      {"a parent component", head + le64(1) + entry("../x", 2)},
      {"a hidden parent", head + le64(2) + entry("a", 2) + entry("a/../../x", 2)},
      {"an empty component", head + le64(2) + entry("a", 2) + entry("a//b", 2)},
      {"an empty path", head + le64(1) + entry("", 2)},
      {"out of order", head + le64(2) + entry("b", 2) + entry("a", 2)},
      {"twice the same path", head + le64(2) + entry("b", 2) + entry("b", 2)},
      {"no folder above", head + le64(1) + entry("a/b", 2)},
      {"a file above", head + le64(2) + file_a + entry("a/b", 2)},
      {"an unknown kind", head + le64(1) + entry("a", 4)},
      {"a link with an empty target", head + le64(1) + entry("l", 3, le32(0))},
      {"a link target with a NUL", head + le64(1) + entry("l", 3, le32(3) + std::string("x\0y", 3))},
      {"a huge path length", head + le64(1) + le32(0xFFFFFFFF) + "a"},
      {"a directory's bits cut short",
       "TALTRM" + le32(16) + le64(1) + entry("d", 2, std::string("\xed\x01", 2))},
      {"a file's bits and no size", "TALTRM" + le32(16) + le64(1) + entry("a", 1, le32(0644))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(chk_, c.bytes);
    const RunResult r = run_tree({good_, "-p", chk_, patch_});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Invalid checksum file: " + chk_ + "\n");
    EXPECT_FALSE(file_exists(patch_));
  }
  // The same bytes, well counted and in order, make a patch, in either form.
  write_file(chk_, head + le64(2) + file_a + entry("a b", 2));
  RunResult r = run_tree({good_, "-p", chk_, patch_});
  EXPECT_EQ(r.status, 0) << r.err;
  write_file(chk_, "TALTRM" + le32(16) + le64(2) + entry("a", 1, le32(0644) + le64(3) + le32(crc_of("abc"))) +
                       entry("a b", 2, le32(0755)));
  r = run_tree({good_, "-p", chk_, patch_});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(TreeTest, DefaultNamesLieBesideTheFolder) {
  RunOptions in_dir;
  in_dir.cwd = dir_.root();
  fs::remove(bad_ + "/a");
  RunResult r = run_tree({"bad//", "-c"}, in_dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(file_exists(dir_.path("bad.chk")));
  EXPECT_FALSE(file_exists(bad_ + "/.chk"));
  // The good tree under the damaged one's name, as on the other machine.
  fs::rename(bad_, dir_.path("damaged"));
  fs::rename(good_, bad_);
  r = run_tree({"bad/", "-p"}, in_dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(file_exists(dir_.path("bad.patch")));
  EXPECT_FALSE(file_exists(bad_ + "/.patch"));
  r = run_tree({"bad/", "-f"}, in_dir);
  EXPECT_EQ(r.err.find("bad/.patch"), std::string::npos) << r.err;
}

TEST_F(TreeTest, ChecksumFileIntoAPipe) {
  ASSERT_EQ(run_tree({good_, "-c", chk_}).status, 0);
  const std::string piped = dir_.path("piped.chk");
  const RunResult r = run_program(
      "/bin/sh", {"-c", "\"$0\" \"$1\" -c /dev/stdout | cat > \"$2\"", TALD_TREE_BINARY, good_, piped});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(piped) == read_file(chk_));
  // A patch needs its counts written back: a pipe cannot take one.
  const RunResult p = run_program(
      "/bin/bash", {"-o", "pipefail", "-c", "\"$0\" \"$1\" -p \"$2\" /dev/stdout | cat > /dev/null", TALD_TREE_BINARY,
                  good_, chk_});
  EXPECT_EQ(p.status, 255);
  EXPECT_EQ(p.err, "Can't write to file /dev/stdout: " + std::string(std::strerror(ESPIPE)) + "\n");
}

TEST_F(TreeTest, FailuresNameWhatFailed) {
  RunResult r = run_tree({dir_.path("none"), "-c", chk_});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Can't read from file " + dir_.path("none") + ": " + std::strerror(ENOENT) + "\n");
  r = run_tree({good_ + "/a", "-c", chk_});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Can't read from file " + good_ + "/a: " + std::strerror(ENOTDIR) + "\n");
  r = run_tree({good_, "-p", dir_.path("none.chk"), patch_});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Can't read from file " + dir_.path("none.chk") + ": " + std::strerror(ENOENT) + "\n");
  r = run_tree({good_, "-c0", chk_});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Invalid block size (0), using the default size (16384)\n");
  fs::remove(chk_);
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod((good_ + "/sub/deep").c_str(), 0), 0);
    r = run_tree({good_, "-c", chk_});
    ::chmod((good_ + "/sub/deep").c_str(), 0755);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Can't read from file " + good_ + "/sub/deep: " + std::strerror(EACCES) + "\n");
    EXPECT_FALSE(file_exists(chk_));
  }
}

TEST(TreeCli, HelpVersionUsageAndArgumentErrors) {
  RunResult r = run_tree({});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Usage:\ttald-tree DIR ACTION [ARGS]\n"), std::string::npos) << r.out;
  r = run_tree({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("Usage: tald-tree DIR -c[block] [checkfile]\n")) << r.out;
  r = run_tree({"dir", "--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("tald-tree (Tessaldor) ")) << r.out;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-c", "dir"}, "First inform the file name\n"},
      {{"dir", "-x"}, "Invalid option.\n"},
      {{"dir", "-c", "a", "-p"}, "Use just one option (-c, -p or -f).\n"},
      {{"dir"}, ""},
  };
  for (const Case& c : cases) {
    r = run_tree(c.args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(r.out.find("Usage:\ttald-tree"), std::string::npos);
  }
}

// The bytes of a small tree's checksum files and patches, held against
// tests/golden (make golden rewrites them after a deliberate change). The
// form without bits (tree.chk), which only Windows writes now, is pinned:
// the form with them less its bits must give it, and a patch made from it
// compares no bits.
TEST_F(TreeTest, GoldenChecksumFilesAndPatches) {
  flip(bad_ + "/a", 4999);
  fs::remove(bad_ + "/sub/deep/tool");
  write_file(bad_ + "/extra", "x");
  ASSERT_EQ(::chmod((bad_ + "/empty dir").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((bad_ + "/sub/z").c_str(), 0600), 0);
  const auto path = [&](const char* name) { return dir_.path(name); };
  ASSERT_EQ(run_tree({bad_, "-c512", path("tree.bits.chk")}).status, 0);
  write_file(path("tree.chk"), without_bits(read_file(path("tree.bits.chk"))));
  ASSERT_EQ(run_tree({good_, "-p", path("tree.chk"), path("tree.patch")}).status, 0);
  ASSERT_EQ(run_tree({good_, "-p", path("tree.bits.chk"), path("tree.bits.patch")}).status, 0);
  const char* update = std::getenv("TALD_UPDATE_GOLDEN");
  for (const std::string name : {"tree.chk", "tree.patch", "tree.bits.chk", "tree.bits.patch"}) {
    SCOPED_TRACE(name);
    if (update != nullptr && std::string(update) == "1" && name != "tree.chk") {
      fs::copy_file(dir_.path(name), kGoldenDir + "/" + name, fs::copy_options::overwrite_existing);
      continue;
    }
    EXPECT_TRUE(read_file(dir_.path(name)) == read_file(kGoldenDir + "/" + name));
  }
}

}  // namespace
}  // namespace tald::testing
