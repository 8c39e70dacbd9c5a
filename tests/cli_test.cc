// The tool as a user runs it: exit status, and exactly what reaches each stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  EXPECT_EQ(r.err, "Can't reado from file Bad.zip.patch: No such file or directory\n");
}

}  // namespace
}  // namespace tald::testing
