#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/tree_image.h"
#include "tree/tree.h"

namespace tald::testing {
namespace {

namespace fs = std::filesystem;

std::string reason(int errnum) { return std::strerror(errnum); }

// Leaves the process's umask as it was.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

struct Outcome {
  int status;
  std::string err;
};

// A damaged tree, a sibling directory outside it that no patch may touch,
// and the patch beside both.
class TreeApplierTest : public ::testing::Test {
 protected:
  TreeApplierTest() : mask_(022) {
    fs::create_directory(root_);
    fs::create_directory(outside_);
    write_file(outside_ + "/secret", "outside");
  }

  Outcome apply(const std::string& patch_bytes) {
    write_file(patch_, patch_bytes);
    return apply_file(patch_);
  }

  Outcome apply_file(const std::string& patch) {
    ::testing::internal::CaptureStderr();
    const int status = apply_tree_patch_file(root_.c_str(), patch.c_str());
    return {status, ::testing::internal::GetCapturedStderr()};
  }

  std::string cant_write(const std::string& path, int errnum) {
    return "Can't write to file " + root_ + "/" + path + ": " + reason(errnum) + "\n";
  }

  // A directory where the good tree has a file or link: no run gets past it
  // until the user moves it.
  std::string dir_in_the_way(const std::string& path) {
    return "Can't write to file " + root_ + "/" + path + ": " + reason(EISDIR) +
           "; move it away, then run -f again\n";
  }

  ScopedUmask mask_;
  TempDir dir_;
  const std::string root_ = dir_.path("tree");
  const std::string outside_ = dir_.path("outside");
  const std::string patch_ = dir_.path("tree.patch");
};

TEST_F(TreeApplierTest, CreatesWhatTheDamagedTreeLacksWithThePatchsPermissionBits) {
  // Whatever the umask, new entries get the bits the patch records; a
  // read-only directory is still filled first.
  const ScopedUmask mask(077);
  const Outcome out = apply(tree_patch_bytes({
      dir_entry("a", 0750),
      new_file_entry("a/f", 0640, "alpha"),
      link_entry("a/l", "../../outside/secret"),
      dir_entry("a/ro", 0555),
      new_file_entry("a/ro/x", 0444, "read only"),
      dir_entry("a/sub", 0777),
      new_file_entry("a/sub/empty", 0600, ""),
      new_file_entry("b c\n\xc3\xa9", 0755, std::string("\0bin\0", 5)),
      dir_entry("d", 0700),
  }));
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.err, "");
  const TreePicture want = {
      {"a", "dir 750"},
      {"a/f", "file 640 alpha"},
      {"a/l", "link ../../outside/secret"},
      {"a/ro", "dir 555"},
      {"a/ro/x", "file 444 read only"},
      {"a/sub", "dir 777"},
      {"a/sub/empty", "file 600 "},
      {"b c\n\xc3\xa9", "file 755 " + std::string("\0bin\0", 5)},
      {"d", "dir 700"},
  };
  EXPECT_EQ(picture_of(root_), want);
  EXPECT_EQ(read_file(outside_ + "/secret"), "outside");
}

// Entries deep in directories the damaged tree has, one branch after
// another: each is reached from the top, never from where the last one was.
TEST_F(TreeApplierTest, ReachesEntriesAcrossBranches) {
  for (const char* d : {"a", "a/b", "a/b/c", "a/d", "e", "e/f", "e/f/g"}) {
    fs::create_directory(root_ + "/" + d);
  }
  const Outcome out = apply(tree_patch_bytes({
      new_file_entry("a/b/c/x", 0644, "x"),
      new_file_entry("a/b/y", 0644, "y"),
      dir_entry("a/b/z", 0711),
      new_file_entry("a/b/z/deep", 0644, "deep"),
      new_file_entry("a/d/z", 0644, "z"),
      new_file_entry("e/f/g/w", 0644, "w"),
      new_file_entry("top", 0644, "top"),
  }));
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.err, "");
  const TreePicture want = {
      {"a", "dir 755"},          {"a/b", "dir 755"},      {"a/b/c", "dir 755"},
      {"a/b/c/x", "file 644 x"}, {"a/b/y", "file 644 y"}, {"a/b/z", "dir 711"},
      {"a/b/z/deep", "file 644 deep"}, {"a/d", "dir 755"}, {"a/d/z", "file 644 z"},
      {"e", "dir 755"},          {"e/f", "dir 755"},      {"e/f/g", "dir 755"},
      {"e/f/g/w", "file 644 w"}, {"top", "file 644 top"},
  };
  EXPECT_EQ(picture_of(root_), want);
}

TEST_F(TreeApplierTest, PatchesFilesInPlace) {
  const std::string ten = "0123456789";
  struct Case {
    const char* name;
    std::string before;
    std::uint64_t size;
    std::vector<Packet> packets;
    std::string after;
  };
  const Case cases[] = {
      {"a packet in the middle", ten, 10, {{4, 4, "abcd"}}, "0123abcd89"},
      {"two packets", ten, 10, {{0, 2, "ab"}, {8, 2, "yz"}}, "ab234567yz"},
      {"cut to the good size", ten, 4, {}, "0123"},
      {"emptied", ten, 0, {}, ""},
      {"lengthened at the end", "0123", 8, {{4, 4, "abcd"}}, "0123abcd"},
      {"lengthened past a gap the patch leaves as zeros", "01", 8, {{4, 4, "abcd"}},
       std::string("01\0\0abcd", 8)},
      {"lengthened with zeros alone", "01", 5, {}, std::string("01\0\0\0", 5)},
      {"zeros written over data", ten, 10, {{2, 3, std::string(3, '\0')}},
       std::string("01\0\0\0" "56789", 10)},
      {"zeros past the old end", "01", 6, {{2, 2, std::string(2, '\0')}, {4, 2, "yz"}},
       std::string("01\0\0yz", 6)},
      {"a packet of length 0 writes nothing", ten, 10, {{3, 0, ""}}, ten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(root_ + "/f", c.before);
    ::chmod((root_ + "/f").c_str(), 0600);
    struct stat before;
    ASSERT_EQ(::stat((root_ + "/f").c_str(), &before), 0);
    const Outcome out = apply(tree_patch_bytes({file_entry("f", 0644, c.size, c.packets)}, 1));
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(read_file(root_ + "/f"), c.after);
    // The same file, with the good copy's permission bits.
    struct stat after;
    ASSERT_EQ(::stat((root_ + "/f").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0644u);
  }
}

// Every file the run writes ends with exactly the patch's bits, whatever it
// had and whatever the umask: a rerun then ends in the same tree.
TEST_F(TreeApplierTest, EveryFileWrittenGetsThePatchsBits) {
  const ScopedUmask mask(077);
  write_file(root_ + "/was_rw", "0123");
  ASSERT_EQ(::chmod((root_ + "/was_rw").c_str(), 0666), 0);
  write_file(root_ + "/was_ro", "0123");
  ASSERT_EQ(::chmod((root_ + "/was_ro").c_str(), 0400), 0);
  write_file(root_ + "/was_setuid", "0123");
  ASSERT_EQ(::chmod((root_ + "/was_setuid").c_str(), 04755), 0);
  const std::string patch = tree_patch_bytes({
      new_file_entry("new", 0444, "new"),
      file_entry("was_ro", 0640, 4, {{0, 2, "ab"}}),
      file_entry("was_rw", 0444, 4, {}),
      file_entry("was_setuid", 0755, 4, {}),
  });
  const TreePicture want = {
      {"new", "file 444 new"},
      {"was_ro", "file 640 ab23"},
      {"was_rw", "file 444 0123"},
      {"was_setuid", "file 755 0123"},
  };
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "once" : "again");
    const Outcome out = apply(patch);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(picture_of(root_), want);
    struct stat st;
    ASSERT_EQ(::stat((root_ + "/was_setuid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
}

// Entries for bits alone: a directory the tree has, a file with no packets.
// The bits change and nothing else does, the file staying the same file.
TEST_F(TreeApplierTest, SetsTheBitsOfEntriesThatAreThere) {
  fs::create_directory(root_ + "/d");
  write_file(root_ + "/d/f", "kept");
  write_file(root_ + "/d/other", "other");
  struct stat before;
  ASSERT_EQ(::stat((root_ + "/d/f").c_str(), &before), 0);
  const Outcome out =
      apply(tree_patch_bytes({dir_entry("d", 0700), file_entry("d/f", 0600, 4, {})}));
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.err, "");
  const TreePicture want = {
      {"d", "dir 700"}, {"d/f", "file 600 kept"}, {"d/other", "file 644 other"}};
  EXPECT_EQ(picture_of(root_), want);
  struct stat after;
  ASSERT_EQ(::stat((root_ + "/d/f").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// A run that fails leaves the directories it made writable, whatever bits
// the patch gives them, so that the rerun can finish them; the rerun that
// goes through gives them their bits.
TEST_F(TreeApplierTest, DirectoriesGetTheirBitsOnlyWhenTheRunGoesThrough) {
  fs::create_directory(root_ + "/z");
  const std::string patch = tree_patch_bytes({
      dir_entry("ro", 0555),
      dir_entry("ro/inner", 0500),
      new_file_entry("ro/inner/x", 0444, "x"),
      new_file_entry("z", 0644, "in the way"),
  });
  const Outcome failed = apply(patch);
  EXPECT_EQ(failed.status, -1);
  EXPECT_EQ(failed.err, dir_in_the_way("z"));
  for (const char* dir : {"ro", "ro/inner"}) {
    SCOPED_TRACE(dir);
    struct stat st;
    ASSERT_EQ(::stat((root_ + "/" + dir).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0700, 0700u);
  }
  fs::remove(root_ + "/z");
  const Outcome out = apply(patch);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.err, "");
  const TreePicture want = {{"ro", "dir 555"},
                            {"ro/inner", "dir 500"},
                            {"ro/inner/x", "file 444 x"},
                            {"z", "file 644 in the way"}};
  EXPECT_EQ(picture_of(root_), want);
}

// A file that shares its data with other names, in the tree or outside it,
// is given a copy of its own before it is patched: only its own name
// changes, and names that share a file inside the tree each settle.
TEST_F(TreeApplierTest, HardLinkedFilesGetACopyOfTheirOwn) {
  const std::string outside = outside_ + "/linked";
  write_file(outside, "0123456789");
  ASSERT_EQ(::chmod(outside.c_str(), 0640), 0);
  ASSERT_EQ(::link(outside.c_str(), (root_ + "/out").c_str()), 0);
  write_file(root_ + "/a", "shared");
  ASSERT_EQ(::link((root_ + "/a").c_str(), (root_ + "/b").c_str()), 0);
  ASSERT_EQ(::link((root_ + "/a").c_str(), (root_ + "/same").c_str()), 0);
  struct stat outside_before;
  ASSERT_EQ(::stat(outside.c_str(), &outside_before), 0);
  const std::string patch = tree_patch_bytes({
      file_entry("a", 0644, 6, {{0, 1, "A"}}),
      file_entry("b", 0600, 6, {{0, 1, "B"}}),
      file_entry("out", 0644, 10, {{4, 4, "abcd"}}),
  }, 4);
  const TreePicture want = {{"a", "file 644 Ahared"},
                            {"b", "file 600 Bhared"},
                            {"out", "file 644 0123abcd89"},
                            {"same", "file 644 shared"}};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "once" : "again");
    const Outcome out = apply(patch);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(picture_of(root_), want);
    EXPECT_EQ(temp_files(root_), std::vector<std::string>{});
    struct stat st;
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, outside_before.st_ino);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file(outside), "0123456789");
  }
}

// Bytes this process has read so far, through any call (Linux's
// /proc/self/io), or -1 where the system does not say.
long long bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

// The copy that a hard-linked file gets reads only the data of a sparse
// file, not its holes, and stays as sparse.
TEST_F(TreeApplierTest, AHardLinkedSparseFileIsCopiedByItsData) {
  constexpr std::uint64_t kSize = std::uint64_t{1} << 30;
  constexpr std::uint64_t kMark = std::uint64_t{1} << 29;
  const std::string outside = outside_ + "/disk.img";
  const int fd = ::open(outside.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
  ASSERT_EQ(::pwrite(fd, "data", 4, static_cast<off_t>(kMark)), 4);
  const off_t first_data = ::lseek(fd, 0, SEEK_DATA);
  ::close(fd);
  if (first_data != static_cast<off_t>(kMark) || bytes_read_so_far() < 0) {
    GTEST_SKIP() << "this file system or system does not report holes, or reads";
  }
  ASSERT_EQ(::link(outside.c_str(), (root_ + "/disk.img").c_str()), 0);
  const std::string patch =
      tree_patch_bytes({file_entry("disk.img", 0644, kSize, {{0, 4, "head"}})});
  const long long before = bytes_read_so_far();
  const Outcome out = apply(patch);
  const long long read = bytes_read_so_far() - before;
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.err, "");
  EXPECT_LT(read, 1 << 20) << "bytes read for a file of 1 GiB holding 4 of data";
  struct stat st;
  ASSERT_EQ(::stat((root_ + "/disk.img").c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kSize);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_LT(st.st_blocks * 512, 1 << 20);
  std::ifstream copy(root_ + "/disk.img", std::ios::binary);
  std::string head(4, '\0'), mark(4, '\0');
  copy.read(head.data(), 4);
  copy.seekg(static_cast<std::streamoff>(kMark));
  copy.read(mark.data(), 4);
  EXPECT_EQ(head, "head");
  EXPECT_EQ(mark, "data");
  EXPECT_EQ(fs::file_size(outside), kSize);
}

// A run killed outright while it copied a hard-linked file left the copy
// under one of the names its copies take. A rerun removes those of the
// entries it writes, however long their names, and nothing else.
TEST_F(TreeApplierTest, ARerunRemovesTheCopiesAKilledRunLeft) {
  const std::string longest(255 - 12, 'n');  // the longest name left whole
  const std::string cut = std::string(250, 'm');
  write_file(root_ + "/f", "0123");
  const std::vector<std::string> leftovers = {
      "f.tald-abc123", "f.tald-0z9y8x", "new.tald-aaaaaa", longest + ".tald-q1w2e3",
      std::string(243, 'm') + ".tald-zzzzzz"};
  const std::vector<std::string> kept = {
      "f.tald-ABC123", "f.tald-abc12", "f.tald-abcd123", "ff.tald-abc123", "g.tald-abc123",
      "f.tald-abc123.txt", std::string(242, 'm') + "x.tald-zzzzzz"};
  for (const std::string& name : leftovers) write_file(root_ + "/" + name, "left");
  for (const std::string& name : kept) write_file(root_ + "/" + name, "kept");
  fs::create_directory(root_ + "/f.tald-dir000");
  write_file(root_ + "/g", "g");
  const Outcome out = apply(tree_patch_bytes({
      file_entry("f", 0644, 4, {{0, 1, "F"}}),
      new_file_entry(cut, 0644, "cut"),
      new_file_entry("new", 0644, "new"),
      new_file_entry(longest, 0644, "long"),
  }, 1));
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.err, "");
  TreePicture want = {{"f", "file 644 F123"},         {longest, "file 644 long"},
                      {cut, "file 644 cut"},          {"new", "file 644 new"},
                      {"g", "file 644 g"},            {"f.tald-dir000", "dir 755"}};
  for (const std::string& name : kept) want[name] = "file 644 kept";
  EXPECT_EQ(picture_of(root_), want);
}

TEST_F(TreeApplierTest, ReplacesAFileOrLinkOfAnotherKind) {
  write_file(root_ + "/was_file", "file");
  fs::create_symlink(outside_, root_ + "/was_dir_link");
  fs::create_symlink(outside_ + "/secret", root_ + "/was_file_link");
  write_file(root_ + "/was_link", "file");
  fs::create_symlink("old", root_ + "/relink");
  fs::create_symlink("same", root_ + "/same");
  ASSERT_EQ(::mkfifo((root_ + "/was_fifo").c_str(), 0600), 0);
  const Outcome out = apply(tree_patch_bytes({
      link_entry("relink", "new"),
      link_entry("same", "same"),
      dir_entry("was_dir_link", 0755),
      new_file_entry("was_dir_link/inside", 0644, "in"),
      new_file_entry("was_fifo", 0644, "fifo"),
      dir_entry("was_file", 0700),
      new_file_entry("was_file_link", 0600, "good"),
      link_entry("was_link", "target"),
  }));
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.err, "");
  const TreePicture want = {
      {"relink", "link new"},
      {"same", "link same"},
      {"was_dir_link", "dir 755"},
      {"was_dir_link/inside", "file 644 in"},
      {"was_fifo", "file 644 fifo"},
      {"was_file", "dir 700"},
      {"was_file_link", "file 600 good"},
      {"was_link", "link target"},
  };
  EXPECT_EQ(picture_of(root_), want);
  EXPECT_EQ(picture_of(outside_), (TreePicture{{"secret", "file 644 outside"}}));
}

// Only the extras that stand in the tree are listed: not those gone since
// -c, nor those of a tree the patch was not made for.
TEST_F(TreeApplierTest, ListsExtrasAndLeavesThem) {
  fs::create_directory(root_ + "/x");
  write_file(root_ + "/x/y", "extra");
  write_file(root_ + "/z", "extra");
  fs::create_symlink(outside_, root_ + "/link");
  const TreePicture before = picture_of(root_);
  const Outcome out = apply(tree_patch_bytes(
      {new_file_entry("a", 0644, "a"), extra_entry("gone"), extra_entry("gone/too"),
       extra_entry("link/secret"), extra_entry("x"), extra_entry("x/gone"), extra_entry("x/y"),
       extra_entry("z"), extra_entry("z/below")}));
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.err, "Not in the good copy: " + root_ + "/x\nNot in the good copy: " + root_ +
                         "/x/y\nNot in the good copy: " + root_ + "/z\n");
  TreePicture want = before;
  want["a"] = "file 644 a";
  EXPECT_EQ(picture_of(root_), want);
}

// A patch whose entries all go through, over a tree damaged several ways.
std::vector<TreePatchEntry> mixed_entries() {
  return {
      dir_entry("d", 0755),
      new_file_entry("d/new", 0644, "new file"),
      dir_entry("d/sub", 0700),
      link_entry("d/sub/link", "../new"),
      file_entry("f", 0644, 12, {{4, 4, "GOOD"}, {8, 4, "TAIL"}}),
      new_file_entry("g", 0600, "was a link"),
      file_entry("long", 0644, 3, {}),
      extra_entry("stale"),
  };
}

void damage(const std::string& root) {
  write_file(root + "/f", "0123bad!");
  fs::create_symlink("elsewhere", root + "/g");
  write_file(root + "/long", "abcdefgh");
  write_file(root + "/stale", "left");
}

TEST_F(TreeApplierTest, ApplyingTwiceGivesWhatApplyingOnceDoes) {
  damage(root_);
  const std::string patch = tree_patch_bytes(mixed_entries(), 4);
  ASSERT_EQ(apply(patch).status, 0);
  const TreePicture once = picture_of(root_);
  EXPECT_EQ(once.at("f"), "file 644 0123GOODTAIL");
  EXPECT_EQ(once.at("long"), "file 644 abc");
  const Outcome again = apply(patch);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "Not in the good copy: " + root_ + "/stale\n");
  EXPECT_EQ(picture_of(root_), once);
}

// A run cut off after any entry, and one cut off inside a file's data: the
// next run finishes the job.
TEST_F(TreeApplierTest, ARerunFinishesAnInterruptedRun) {
  damage(root_);
  const std::vector<TreePatchEntry> entries = mixed_entries();
  ASSERT_EQ(apply(tree_patch_bytes(entries, 4)).status, 0);
  const TreePicture done = picture_of(root_);
  for (std::size_t cut = 0; cut <= entries.size(); ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " entries");
    fs::remove_all(root_);
    fs::create_directory(root_);
    damage(root_);
    const std::vector<TreePatchEntry> first(entries.begin(), entries.begin() + cut);
    ASSERT_EQ(apply(tree_patch_bytes(first, 4)).status, 0);
    if (cut == 2) write_file(root_ + "/d/new", "new");  // killed inside its data
    ASSERT_EQ(apply(tree_patch_bytes(entries, 4)).status, 0);
    EXPECT_EQ(picture_of(root_), done);
  }
}

TEST_F(TreeApplierTest, StopsAtADirectoryInTheWayOfAFileOrLink) {
  const TreePatchEntry file = new_file_entry("d", 0644, "file");
  const TreePatchEntry link = link_entry("d", "x");
  for (const TreePatchEntry& in_the_way : {file, link}) {
    SCOPED_TRACE(int{in_the_way.kind});
    fs::remove_all(root_);
    fs::create_directory(root_);
    fs::create_directory(root_ + "/d");
    write_file(root_ + "/d/kept", "kept");
    const Outcome out =
        apply(tree_patch_bytes({new_file_entry("a", 0644, "a"), in_the_way,
                                new_file_entry("e", 0644, "e")}));
    EXPECT_EQ(out.status, -1);
    EXPECT_EQ(out.err, dir_in_the_way("d"));
    // What came before stays written; nothing after it is.
    const TreePicture want = {{"a", "file 644 a"}, {"d", "dir 755"}, {"d/kept", "file 644 kept"}};
    EXPECT_EQ(picture_of(root_), want);
  }
}

// Entries that reach through a symlink or a file of the damaged tree are
// refused before the first write, in the tree or outside it.
TEST_F(TreeApplierTest, NeverWritesThroughALinkOrAFile) {
  struct Case {
    const char* name;
    std::vector<TreePatchEntry> entries;
    std::string err;  // of the second entry
  };
  const Case cases[] = {
      {"a file below a link to a directory outside",
       {new_file_entry("a", 0644, "a"), new_file_entry("out/secret", 0644, "pwned")},
       "out/secret"},
      {"a directory below that link",
       {new_file_entry("a", 0644, "a"), dir_entry("out/new", 0755)}, "out/new"},
      {"a link below that link", {new_file_entry("a", 0644, "a"), link_entry("out/l", "x")},
       "out/l"},
      {"deeper below that link",
       {new_file_entry("a", 0644, "a"), new_file_entry("out/x/y", 0644, "pwned")}, "out/x/y"},
      {"a file below a file",
       {new_file_entry("a", 0644, "a"), new_file_entry("plain/x", 0644, "pwned")}, "plain/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directory(root_);
    fs::create_symlink(outside_, root_ + "/out");
    write_file(root_ + "/plain", "plain");
    const TreePicture outside_before = picture_of(outside_);
    const Outcome out = apply(tree_patch_bytes(c.entries));
    EXPECT_EQ(out.status, -1);
    EXPECT_EQ(out.err, cant_write(c.err, ENOTDIR));
    EXPECT_EQ(picture_of(outside_), outside_before);
    const TreePicture want = {{"out", "link " + outside_}, {"plain", "file 644 plain"}};
    EXPECT_EQ(picture_of(root_), want);
  }
}

// A patch made for another tree, or for this one before its folders
// changed, assumes folders that are not there: it is refused before the
// first write. A folder that an entry before makes, in place of whatever
// stands there, is one the run will have.
TEST_F(TreeApplierTest, RefusesAPatchForAnotherTreeBeforeTheFirstWrite) {
  struct Case {
    const char* name;
    std::vector<TreePatchEntry> entries;
    std::string err;  // empty: the patch goes through
  };
  const Case cases[] = {
      {"a missing folder",
       {new_file_entry("a", 0644, "a"), new_file_entry("b", 0644, "b"),
        new_file_entry("x/y/z", 0644, "z")},
       cant_write("x/y/z", ENOENT)},
      {"a missing folder below one the patch makes",
       {dir_entry("new", 0755), new_file_entry("new/a", 0644, "a"),
        new_file_entry("new/sub/b", 0644, "b")},
       cant_write("new/sub/b", ENOENT)},
      {"a missing folder below one the tree has",
       {new_file_entry("d/a", 0644, "a"), dir_entry("d/e/f", 0755)}, cant_write("d/e/f", ENOENT)},
      {"a file where a folder is assumed", {new_file_entry("f/x", 0644, "x")},
       cant_write("f/x", ENOTDIR)},
      {"a link where the patch wants a folder, then below it",
       {dir_entry("link", 0755), new_file_entry("link/x", 0644, "x")}, ""},
      {"a file where the patch wants a folder, then below it",
       {dir_entry("f", 0700), dir_entry("f/g", 0700), new_file_entry("f/g/x", 0644, "x")}, ""},
      {"folders the tree has, and below them", {new_file_entry("d/sub/x", 0644, "x")}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directories(root_ + "/d/sub");
    write_file(root_ + "/f", "file");
    fs::create_symlink(outside_, root_ + "/link");
    const TreePicture before = picture_of(root_);
    const TreePicture outside_before = picture_of(outside_);
    const Outcome out = apply(tree_patch_bytes(c.entries));
    EXPECT_EQ(out.err, c.err);
    EXPECT_EQ(picture_of(outside_), outside_before);
    if (c.err.empty()) {
      EXPECT_EQ(out.status, 0);
      continue;
    }
    EXPECT_EQ(out.status, -1);
    EXPECT_EQ(picture_of(root_), before);
  }
}

// Patches that break a rule are refused whole: not a byte is written, in
// the tree or beside it, even for the good entries before the fault.
TEST_F(TreeApplierTest, RefusesABrokenPatchBeforeTheFirstWrite) {
  using namespace std::string_literals;
  const TreePatchEntry good = new_file_entry("a", 0644, "good");
  const auto patch = [&](std::vector<TreePatchEntry> rest) {
    rest.insert(rest.begin(), good);
    return tree_patch_bytes(rest);
  };
  const std::string invalid = "Invalid patch file: " + patch_ + "\n";
  const std::string packet_size = "Error reading patch: wrong PatchPacket size\n";
  const std::string packet_content = "Error reading patch: error in PatchPacket content\n";
  const std::string whole = patch({new_file_entry("b", 0644, "0123456789")});
  TreePatchEntry miscounted = file_entry("b", 0644, 8, {{0, 4, "abcd"}});
  miscounted.count = 2;
  TreePatchEntry undercounted = file_entry("b", 0644, 8, {{0, 4, "abcd"}, {4, 4, "efgh"}});
  undercounted.count = 1;
  TreePatchEntry unpacketed = file_entry("b", 0644, 8, {});
  unpacketed.count = 1;
  TreePatchEntry bad_kind = extra_entry("b");
  bad_kind.kind = 5;
  TreePatchEntry no_kind = extra_entry("b");
  no_kind.kind = 0;
  struct Case {
    const char* name;
    std::string bytes;
    std::string err;
  };
  const Case cases[] = {
      {"a parent's parent", patch({new_file_entry("../x", 0644, "x")}), invalid},
      {"an absolute path", patch({new_file_entry("/x", 0644, "x")}), invalid},
      {"out through a parent", patch({new_file_entry("b/../../x", 0644, "x")}), invalid},
      {"a NUL byte", patch({new_file_entry("b\0/../../x"s, 0644, "x")}), invalid},
      {"an empty path", patch({new_file_entry("", 0644, "x")}), invalid},
      {"an empty component", patch({new_file_entry("b//x", 0644, "x")}), invalid},
      {"a trailing slash", patch({dir_entry("b/", 0755)}), invalid},
      {"a dot", patch({dir_entry("b/.", 0755)}), invalid},
      {"paths out of order",
       tree_patch_bytes({new_file_entry("b", 0644, "b"), good}), invalid},
      {"a path twice", patch({new_file_entry("a", 0644, "again")}), invalid},
      {"a directory's contents before it",
       tree_patch_bytes({new_file_entry("a/x", 0644, "x"), dir_entry("a", 0755)}), invalid},
      {"an entry below a file", patch({new_file_entry("a/x", 0644, "x")}), invalid},
      {"an entry below a link",
       patch({link_entry("b", "/"), new_file_entry("b/etc", 0644, "x")}), invalid},
      {"a kind past the last", patch({bad_kind}), invalid},
      {"kind 0", patch({no_kind}), invalid},
      {"a link target with a NUL", patch({link_entry("b", "x\0y"s)}), invalid},
      {"an empty link target", patch({link_entry("b", "")}), invalid},
      {"a path longer than the patch",
       whole.substr(0, whole.size() - 10 - 16 - 26) + le32(0xFFFFFFF0) + "b", invalid},
      {"a checksum file", "TALTRC" + whole.substr(6), invalid},
      {"tald's own patch", "TALP64" + whole.substr(6), invalid},
      {"block size 0", whole.substr(0, 6) + le32(0) + whole.substr(10), invalid},
      {"cut inside the header", whole.substr(0, 12), invalid},
      {"empty", "", invalid},
      {"more entries counted than present", tree_patch_bytes({good}, 4096, 2), invalid},
      {"fewer entries counted than present",
       tree_patch_bytes({good, new_file_entry("b", 0644, "b")}, 4096, 1), invalid},
      {"cut inside an entry's head", whole.substr(0, whole.size() - 10 - 32 - 3), invalid},
      {"cut inside a packet's head", whole.substr(0, whole.size() - 10 - 3), packet_size},
      {"cut inside a packet's data", whole.substr(0, whole.size() - 1), packet_content},
      {"more packets counted than present", patch({miscounted}), packet_size},
      {"fewer packets counted than present", patch({undercounted}), invalid},
      {"packets out of order", patch({file_entry("b", 0644, 8, {{4, 4, "efgh"}, {0, 4, "abcd"}})}),
       packet_content},
      {"packets that overlap", patch({file_entry("b", 0644, 8, {{0, 4, "abcd"}, {2, 4, "cdef"}})}),
       packet_content},
      {"a packet past the file's size", patch({file_entry("b", 0644, 6, {{4, 4, "efgh"}})}),
       packet_content},
      {"a packet starting past the file's size",
       patch({file_entry("b", 0644, 6, {{8, 0, ""}})}), packet_content},
      {"a packet off a block boundary", patch({file_entry("b", 0644, 8, {{2, 4, "cdef"}})}),
       packet_content},
      {"a packet of no bytes off a block boundary",
       patch({file_entry("b", 0644, 8, {{3, 0, ""}})}), packet_content},
      {"a packet whose end overflows",
       patch({unpacketed}) + le64(4) + le64(UINT64_MAX - 1) + "abcd", packet_content},
      {"a packet far past the file's size",
       patch({unpacketed}) + le64(UINT64_MAX - 1) + le64(4) + "abcd", packet_content},
      {"a length past the patch's end",
       whole.substr(0, whole.size() - 10 - 8) + le64(11) + "0123456789", packet_content},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    fs::create_directory(root_);
    fs::create_symlink(outside_, root_ + "/out");
    write_file(root_ + "/b", "damaged");
    const TreePicture before = picture_of(root_);
    const TreePicture outside_before = picture_of(outside_);
    const Outcome out = apply(c.bytes);
    EXPECT_EQ(out.status, -1);
    EXPECT_EQ(out.err, c.err);
    EXPECT_EQ(picture_of(root_), before);
    EXPECT_EQ(picture_of(outside_), outside_before);
  }
  // The whole patch those were made from is good.
  const Outcome out = apply(whole);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.err, "");
}

TEST_F(TreeApplierTest, RefusesWhatItCannotCheckFirstOrMustNotWrite) {
  const std::string bytes = tree_patch_bytes({new_file_entry("a", 0644, "a")});
  {
    SCOPED_TRACE("a patch from a pipe");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    const std::string pipe_path = "/dev/fd/" + std::to_string(fds[0]);
    const Outcome out = apply_file(pipe_path);
    ::close(fds[0]);
    EXPECT_EQ(out.status, -1);
    EXPECT_EQ(out.err, "Can't read from file " + pipe_path + ": " + reason(ESPIPE) + "\n");
    EXPECT_EQ(picture_of(root_), TreePicture{});
  }
  {
    SCOPED_TRACE("a patch that is a directory");
    const Outcome out = apply_file(outside_);
    EXPECT_EQ(out.status, -1);
    EXPECT_EQ(out.err, "Can't read from file " + outside_ + ": " + reason(EISDIR) + "\n");
    EXPECT_EQ(picture_of(root_), TreePicture{});
  }
  {
    SCOPED_TRACE("no patch");
    const Outcome out = apply_file(dir_.path("missing"));
    EXPECT_EQ(out.status, -1);
    EXPECT_EQ(out.err, "Can't reado from file " + dir_.path("missing") + ": " + reason(ENOENT) +
                           "\n");
  }
  {
    SCOPED_TRACE("the patch inside the tree, named by an entry");
    const std::string inside = root_ + "/p";
    write_file(inside, tree_patch_bytes({new_file_entry("p", 0644, "overwritten")}));
    const std::string before = read_file(inside);
    const Outcome out = apply_file(inside);
    EXPECT_EQ(out.status, -1);
    EXPECT_EQ(out.err, "Input and output are the same file: " + inside + "\n");
    EXPECT_EQ(read_file(inside), before);
    fs::remove(inside);
  }
  {
    SCOPED_TRACE("no tree");
    fs::remove_all(root_);
    const Outcome out = apply(bytes);
    EXPECT_EQ(out.status, -1);
    EXPECT_EQ(out.err, "Can't write to file " + root_ + ": " + reason(ENOENT) + "\n");
    EXPECT_FALSE(file_exists(root_));
  }
}

// A file over 4 GiB that is mostly holes: its size and packets take the
// wide fields, and the zeros of a new file are left as holes.
TEST_F(TreeApplierTest, SparseFilePast4GiB) {
  constexpr std::uint64_t kSize = std::uint64_t{5} << 30;
  const std::string zeros(1 << 20, '\0');
  const std::string patch = tree_patch_bytes({file_entry(
      "big", 0644, kSize,
      {{0, 4, "head"}, {std::uint64_t{3} << 30, zeros.size(), zeros}, {kSize - 4, 4, "tail"}})},
      4);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "new" : "again");
    const Outcome out = apply(patch);
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(out.err, "");
    const std::string big = root_ + "/big";
    struct stat st;
    ASSERT_EQ(::stat(big.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kSize);
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, zeros.size());
    const int fd = ::open(big.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char buf[8];
    const auto read_at = [&](std::uint64_t at) {
      return std::string(buf, ::pread(fd, buf, 4, static_cast<off_t>(at)));
    };
    EXPECT_EQ(read_at(0), "head");
    EXPECT_EQ(read_at(std::uint64_t{3} << 30), std::string(4, '\0'));
    EXPECT_EQ(read_at(kSize - 4), "tail");
    ::close(fd);
  }
}

}  // namespace
}  // namespace tald::testing
