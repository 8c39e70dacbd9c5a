// The tool as a user runs it: exit status, and exactly what reaches each stream.
#include <gtest/gtest.h>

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

const char kUsage[] =
    "Tessaldor 0.3.1.76 - File corruption detection and repair program.\n"
    "Usage:\ttald filename ACTION [ARGS]\n"
    "\n"
    "Where ACTION and ARGS can be one of the following:\n"
    "  -c[block] [checkfile]\t\tCreates the checksums file. If omitted,it just\n"
    "\t\t\t\tappends '.chk' to 'filename'; 'block' is the\n"
    "\t\t\t\tblock size, in bytes (default is -c16384)\n"
    "  -p [checkfile [patchfile]]\tCreates a patch. If omitted, it just appends\n"
    "\t\t\t\t'.chk' and '.patch' to 'filename'\n"
    "  -f [patchfile]\t\tFix using patchfile. If omitted, the default\n"
    "\t\t\t\t'filename'.patch is used.\n"
    "Example:\n"
    "  tald FooBad.zip -c\t\t-> Creates a checksum file (with 16 KB blocks)\n"
    "  tald FooGood.zip -p\t\t-> Creates a patch for FooBad.zip\n"
    "  tald FooBad.zip -f\t\t-> Fix FooBad.zip\n"
    "\n"
    "Free software under the MIT License; it comes with no warranty.\n";

TEST(Cli, UsageTextLineByLine) {
  const RunResult r = run_tald({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, kUsage);
}

TEST(Cli, ArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"Bad.zip"}, ""},
      {{"Bad.zip", "/c"}, ""},
      {{"-c", "Bad.zip"}, "First inform the file name\n"},
      {{"-z"}, "First inform the file name\n"},
      {{"Bad.zip", "-c", "x", "-p"}, "Use just one option (-c, -p or -f).\n"},
      {{"Bad.zip", "-"}, "Invalid option.\n"},
      {{"Bad.zip", "-C"}, "Invalid option.\n"},
      {{"Bad.zip", "-cabc", "x", "-p"},
       "Invalid block size (abc), using the default size (16384)\n"
       "Use just one option (-c, -p or -f).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult r = run_tald(c.args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, kUsage);
  }
}

TEST(Cli, ActionsGetTheDerivedNames) {
  TempDir dir;
  write_file(dir.path("Bad.zip"), "123456789");
  RunOptions in_dir;
  in_dir.cwd = dir.root();
  RunResult r = run_tald({"Bad.zip", "-cabc"}, in_dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Invalid block size (abc), using the default size (16384)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir.path("Bad.zip.chk")).size(), 18u);

  // -p on the same file finds Bad.zip.chk by its derived name.
  r = run_tald({"Bad.zip", "-p"}, in_dir);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "The files are identical, no patch created.\n");
  EXPECT_FALSE(file_exists(dir.path("Bad.zip.patch")));

  // -f looks for Bad.zip.patch.
  r = run_tald({"Bad.zip", "-f"}, in_dir);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err,
            "Can't reado from file Bad.zip.patch: " + std::string(std::strerror(ENOENT)) + "\n");
}

// Only decimal digits are a block size; a unit, a sign or trailing text
// draws the warning and the default, never a size the user did not mean.
TEST(Cli, BlockSizeTexts) {
  TempDir dir;
  write_file(dir.path("in"), std::string(10000, 'x'));
  struct Case {
    std::string text;
    std::uint32_t block_size;
    bool warned;
  };
  const Case cases[] = {{"4096", 4096, false}, {"1", 1, false},        {"4k", 16384, true},
                        {"1M", 16384, true},   {"12abc", 16384, true}, {"-16384", 16384, true},
                        {" 42", 16384, true},  {"0", 16384, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("-c" + c.text);
    const RunResult r = run_tald({dir.path("in"), "-c" + c.text, dir.path("in.chk")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.warned
                         ? "Invalid block size (" + c.text + "), using the default size (16384)\n"
                         : "");
    EXPECT_EQ(read_file(dir.path("in.chk")).substr(10, 4), le32(c.block_size));
  }
}

// Two files whose names agree for longer than a derived name can hold must
// never share a checksum file or patch: each run refuses, touching nothing.
TEST(Cli, FileNamesTooLongForDerivedNames) {
  TempDir dir;
  // Deep enough that the path outgrows a derived name's buffer, with every
  // component within what a directory takes.
  std::string deep;
  for (int i = 0; i < 6; ++i) {
    deep += std::string(200, static_cast<char>('a' + i)) + "/";
    ASSERT_TRUE(std::filesystem::create_directory(dir.path(deep)));
  }
  RunOptions in_dir;
  in_dir.cwd = dir.root();
  for (const char* name : {"one", "two"}) write_file(dir.path(deep + name), name);
  for (const char* name : {"one", "two"}) {
    for (const char* option : {"-c", "-p", "-f"}) {
      SCOPED_TRACE(std::string(name) + " " + option);
      const RunResult r = run_tald({deep + name, option}, in_dir);
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.err, "File name too long: " + deep + name + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(read_file(dir.path(deep + name)), name);
    }
  }
  for (const char* suffix : {".chk", ".patch"}) {
    EXPECT_FALSE(file_exists(dir.path(deep + "one" + suffix)));
    EXPECT_FALSE(file_exists(dir.path(deep + "two" + suffix)));
  }
}

// An empty name names no file, and opening one fails as such: no directory
// was named.
TEST(Cli, EmptyOutputName) {
  TempDir dir;
  const std::string in = dir.path("in");
  write_file(in, "123456789");
  ASSERT_EQ(run_tald({in, "-c4"}).status, 0);
  const std::string no_file = std::strerror(ENOENT);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{in, "-c", ""}, "Can't write to file : " + no_file + "\n"},
      {{in, "-p", in + ".chk", ""}, "Can't open file : " + no_file + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult r = run_tald(c.args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
}  // namespace tald::testing
