// Where the checksum file and the patch go: a new file beside the name,
// renamed over it only once whole, so a link stays a link, a new file gets
// the mode any new file would, and a pipe takes what can be written front
// to back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {
namespace {

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < 100000; ++i) data_.push_back(static_cast<char>(i * 7919 >> 5));
    write_file(in_, data_);
  }

  // Runs a shell script with the binary as $0 and args as $1...
  RunResult shell(const std::string& script, std::vector<std::string> args,
                  const RunOptions& options = {}) {
    args.insert(args.begin(), {"-c", script, TALD_BINARY});
    return run_program("/bin/sh", args, options);
  }

  // Directories under the test's own, named with `letter`, down to a path
  // of exactly `length` bytes.
  std::string deep_directory(std::size_t length, char letter) {
    std::string path = dir_.root();
    while (path.size() < length) {
      const std::size_t left = length - path.size() - 1;
      std::size_t n = std::min<std::size_t>(left, 200);
      if (left - n == 1) --n;  // a last component needs its slash and a byte
      path += '/';
      path.append(n, letter);
      EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path.size();
    }
    return path;
  }

  static std::vector<std::string> entries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  static mode_t mode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  TempDir dir_;
  std::string data_;
  const std::string in_ = dir_.path("in");
};

TEST_F(OutputTest, SymlinkStaysAndPointsAtTheResult) {
  ASSERT_EQ(::mkdir(dir_.path("sub").c_str(), 0700), 0);
  write_file(dir_.path("sub/real.chk"), "old contents");
  struct Case {
    const char* link;
    const char* target;  // relative to the link
  };
  for (const Case& c : {Case{"to-existing", "sub/real.chk"}, Case{"dangling", "sub/new.chk"}}) {
    SCOPED_TRACE(c.link);
    const std::string link = dir_.path(c.link);
    ASSERT_EQ(::symlink(c.target, link.c_str()), 0);
    const RunResult r = run_tald({in_, "-c4096", link});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, c.target);
    EXPECT_TRUE(read_file(dir_.path(c.target)) == checksum_image(data_, 4096));
    EXPECT_EQ(temp_files(dir_.path("sub")), std::vector<std::string>{});
    EXPECT_EQ(temp_files(dir_.root()), std::vector<std::string>{});
  }
}

// 0666 less the umask, as fopen gives a new file, whether or not a file
// stood at the name before.
TEST_F(OutputTest, OutputHasTheModeOfANewFile) {
  write_file(dir_.path("existing.chk"), "old");
  ASSERT_EQ(::chmod(dir_.path("existing.chk").c_str(), 0600), 0);
  for (const char* name : {"existing.chk", "new.chk"}) {
    SCOPED_TRACE(name);
    const RunResult r = shell("umask 027 && exec \"$0\" \"$1\" -c \"$2\"", {in_, dir_.path(name)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mode_of(dir_.path(name)), 0640u);
  }
}

// A name as long as the file system allows leaves no room for the
// temporary file's suffix: its name is cut, the output's never.
TEST_F(OutputTest, LongestNameTheDirectoryTakes) {
  const std::string name(255, 'n');
  const RunResult r = run_tald({in_, "-c", dir_.path(name)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(dir_.path(name)) == checksum_image(data_, 16384));
  EXPECT_EQ(temp_files(dir_.root()), std::vector<std::string>{});
}

// A path as long as the system takes leaves no room for the temporary
// name's suffix: the temporary name is shortened, the output's never.
TEST_F(OutputTest, PathAtTheSystemsLimit) {
  const long path_max = ::pathconf(dir_.root().c_str(), _PC_PATH_MAX);
  if (path_max <= 0) GTEST_SKIP() << "no limit on the length of a path";
  struct Case {
    std::size_t short_of_limit;
    std::string name;
    bool earlier;  // a file stands at the name before the run
  };
  const Case cases[] = {
      {0, "x", false},           {0, "a.chk", true},        {0, "out.checksum", false},
      {5, "out.chk", true},      {11, "out.chk", false},    {12, "out.chk", false},
      {0, std::string(40, 'n'), true},
  };
  char letter = 'a';
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.short_of_limit) + " short, " + c.name);
    const std::size_t length = static_cast<std::size_t>(path_max) - 1 - c.short_of_limit;
    const std::string dir = deep_directory(length - 1 - c.name.size(), letter++);
    const std::string out = dir + "/" + c.name;
    ASSERT_EQ(out.size(), length);
    if (c.earlier) write_file(out, "earlier");
    const RunResult r = run_tald({in_, "-c4096", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(out) == checksum_image(data_, 4096));
    EXPECT_EQ(entries(dir), std::vector<std::string>{c.name});
  }
}

// A name of a descriptor the shell opened (/dev/stdout, /dev/fd/N) is
// written through that descriptor where it stands: after what the shell
// wrote before, appended where the shell appends, never emptied first. A
// patch has lengths to write back, which an appending descriptor cannot
// take: it is refused before a byte goes out. A failed run takes back what
// it wrote.
TEST_F(OutputTest, DescriptorNamesWriteWhereTheShellOpened) {
  const std::string chk = dir_.path("chk");
  write_file(chk, checksum_image(data_.substr(10), 4096));
  write_file(in_ + ".chk", checksum_image(data_, 4096));
  const std::string expected_patch = dir_.path("expected.patch");
  ASSERT_EQ(run_tald({in_, "-p", chk, expected_patch}).status, 0);
  const std::string patch = read_file(expected_patch);
  const std::string checksums = checksum_image(data_, 4096);
  const std::string log = dir_.path("log");
  struct Case {
    const char* name;
    std::string script;  // $1 the input, $2 a checksum file of another copy, $3 the log
    bool linux_only;
    bool limited;  // to files of 4096 bytes
    int status;
    std::string log;
    std::string err;
  };
  const std::string earlier = "printf 'earlier\\n' > \"$3\"; ";
  const Case cases[] = {
      {"appended", earlier + "\"$0\" \"$1\" -c4096 /dev/stdout >> \"$3\"", false, false, 0,
       "earlier\n" + checksums, ""},
      {"after the shell's own output", "{ printf head; \"$0\" \"$1\" -c4096 /dev/fd/1; } > \"$3\"",
       false, false, 0, "head" + checksums, ""},
      {"a patch after the shell's own output",
       "{ printf head; \"$0\" \"$1\" -p \"$2\" /proc/self/fd/1; } > \"$3\"", true, false, 0,
       "head" + patch, ""},
      {"standard error appended", earlier + "\"$0\" \"$1\" -c4096 /dev/stderr 2>> \"$3\"", false,
       false, 0, "earlier\n" + checksums, ""},
      {"a patch appended", earlier + "\"$0\" \"$1\" -p \"$2\" /dev/stdout >> \"$3\"", false, false,
       255, "earlier\n", "Can't write to file /dev/stdout: " + std::string(std::strerror(ESPIPE)) + "\n"},
      {"identical copies",
       "{ printf head; \"$0\" \"$1\" -p \"$1.chk\" /dev/stdout; s=$?; printf tail; exit $s; } > "
       "\"$3\"",
       false, false, 255, "headtail", "The files are identical, no patch created.\n"},
      {"past the file size limit", earlier + "\"$0\" \"$1\" -c16 /dev/stdout >> \"$3\"", false,
       true, 255, "earlier\n",
       "Can't write to file /dev/stdout: " + std::string(std::strerror(EFBIG)) + "\n"},
  };
  for (const Case& c : cases) {
    if (c.linux_only && !kLinuxExtras) continue;
    SCOPED_TRACE(c.name);
    RunOptions options;
    if (c.limited) options.file_size_limit = 4096;
    const RunResult r = shell(c.script, {in_, chk, log}, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(read_file(log) == c.log) << read_file(log).size() << " bytes";
  }
}

// Runs as an ordinary user: as root, the test itself, which may write
// anywhere, sets the scene and hands it to the user "nobody".
class UnprivilegedOutputTest : public OutputTest {
 protected:
  void SetUp() override {
    OutputTest::SetUp();
    if (::geteuid() == 0) {
      options_.user = 65534;
      ASSERT_EQ(::chmod(dir_.root().c_str(), 0755), 0);
      ASSERT_EQ(::chmod(in_.c_str(), 0644), 0);
    }
  }

  // A directory of the runner's, with `out.chk` in it, then locked.
  std::string locked_directory(mode_t mode) {
    const std::string dir = dir_.path("locked");
    EXPECT_EQ(::mkdir(dir.c_str(), 0755), 0);
    write_file(dir + "/out.chk", "old");
    give_away(dir);
    give_away(dir + "/out.chk");
    EXPECT_EQ(::chmod(dir.c_str(), mode), 0);
    return dir;
  }

  void give_away(const std::string& path) {
    if (options_.user) {
      EXPECT_EQ(::chown(path.c_str(), *options_.user, *options_.user), 0);
    }
  }

  RunResult run(const std::vector<std::string>& args) { return run_tald(args, options_); }

  RunOptions options_;
};

// A directory that takes no new files cannot hold the temporary file, but
// the named file itself may still be rewritten: it is, in place. A run that
// fails there cannot remove it either, so it empties it: a cut-off output
// must never be left to trust.
TEST_F(UnprivilegedOutputTest, DirectoryThatRefusesNewFiles) {
  const std::string locked = locked_directory(0555);
  RunResult r = run({in_, "-c", locked + "/out.chk"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(locked + "/out.chk") == checksum_image(data_, 16384));

  // Entries of 16-byte blocks run past the limit, after 4096 bytes written.
  RunOptions limited = options_;
  limited.file_size_limit = 4096;
  r = run_tald({in_, "-c16", locked + "/out.chk"}, limited);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Can't write to file " + locked + "/out.chk: " + std::strerror(EFBIG) + "\n");
  EXPECT_EQ(read_file(locked + "/out.chk").size(), 0u);

  // A name that does not exist cannot be created there at all.
  r = run({in_, "-c", locked + "/new.chk"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Can't write to file " + locked + "/new.chk: " + std::strerror(EACCES) + "\n");
  EXPECT_FALSE(file_exists(locked + "/new.chk"));
  ::chmod(locked.c_str(), 0755);
}

// A write-protected file is refused, as writing into it always was, though
// renaming over it would need no permission on the file.
TEST_F(UnprivilegedOutputTest, WriteProtectedOutputIsRefused) {
  const std::string out = dir_.path("out.chk");
  write_file(out, "old");
  give_away(out);
  ASSERT_EQ(::chmod(out.c_str(), 0444), 0);
  const RunResult r = run({in_, "-c", out});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "Can't write to file " + out + ": " + std::strerror(EACCES) + "\n");
  EXPECT_EQ(read_file(out), "old");
  EXPECT_EQ(temp_files(dir_.root()), std::vector<std::string>{});
}

// In a sticky directory (/tmp) a file of someone else's may be written but
// not renamed over: it is written in place.
TEST_F(UnprivilegedOutputTest, SomeoneElsesFileInAStickyDirectory) {
  if (!options_.user) GTEST_SKIP() << "needs root, to make a file of someone else's";
  const std::string sticky = dir_.path("sticky");
  ASSERT_EQ(::mkdir(sticky.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  write_file(sticky + "/out.chk", "root's");
  ASSERT_EQ(::chmod((sticky + "/out.chk").c_str(), 0666), 0);
  const RunResult r = run({in_, "-c", sticky + "/out.chk"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_file(sticky + "/out.chk") == checksum_image(data_, 16384));
  EXPECT_EQ(temp_files(sticky), std::vector<std::string>{});
}

// A regular input's length is known up front, so its checksum file goes out
// front to back and a pipe can carry it. What needs a seek back (a patch;
// the checksum file of a pipe) is refused before a byte is written.
TEST_F(OutputTest, PipeAsOutput) {
  // tald's status goes to $3, what came through the pipe to $4.
  const std::string through_pipe =
      "{ \"$0\" \"$1\" $2 /dev/stdout; echo $? > \"$3\"; } | cat > \"$4\"";
  const std::string status = dir_.path("status");
  const std::string received = dir_.path("received");
  write_file(dir_.path("chk"), checksum_image(data_.substr(10), 4096));

  RunResult r = shell(through_pipe, {in_, "-c4096", status, received});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(status), "0\n");
  EXPECT_TRUE(read_file(received) == checksum_image(data_, 4096));

  const std::string refused =
      "Can't write to file /dev/stdout: " + std::string(std::strerror(ESPIPE)) + "\n";
  r = shell("cat \"$5\" | " + through_pipe, {"/dev/stdin", "-c4096", status, received, in_});
  EXPECT_EQ(r.err, refused);
  EXPECT_EQ(read_file(status), "255\n");
  EXPECT_EQ(read_file(received), "");

  write_file(dir_.path("empty"), "");
  r = shell(through_pipe, {dir_.path("empty"), "-c4096", status, received});
  EXPECT_EQ(read_file(status), "0\n");
  EXPECT_EQ(read_file(received), checksum_image("", 4096));

  // A file that reports no length (/proc) is found to have one only once
  // read: still before a byte is written.
  if (kLinuxExtras) {
    r = shell(through_pipe, {"/proc/self/status", "-c4096", status, received});
    EXPECT_EQ(r.err, refused);
    EXPECT_EQ(read_file(status), "255\n");
    EXPECT_EQ(read_file(received), "");
  }

  r = shell(through_pipe, {in_, "-p " + dir_.path("chk"), status, received});
  EXPECT_EQ(r.err, refused);
  EXPECT_EQ(read_file(status), "255\n");
  EXPECT_EQ(read_file(received), "");
}

}  // namespace
}  // namespace tald::testing
