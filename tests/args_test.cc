#include "cli/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tald {
namespace {

struct Parsed {
  std::vector<std::string> args;  // what the parsed names point into
  ParseResult result;
  bool ok;
  Command cmd;
  std::string err;
};

// Parsed by reference: the names in its Command point into p.args.
void parse(const std::vector<std::string>& args, NameBuffers& names, Parsed& p) {
  p.args = args;
  p.args.insert(p.args.begin(), "tald");
  std::vector<char*> argv;
  for (std::string& a : p.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::testing::internal::CaptureStderr();
  p.result = parse_args(static_cast<int>(p.args.size()), argv.data(), names, p.cmd);
  p.ok = p.result == ParseResult::kOk;
  p.err = ::testing::internal::GetCapturedStderr();
}

std::string str(const char* s) { return s == nullptr ? "<none>" : s; }

struct Case {
  std::vector<std::string> args;
  bool ok;
  Action action;
  std::string filename, checkfile, patchfile;
  std::uint32_t block_size;
  std::string err;
};

const Case kCases[] = {
    // Argument errors: the file name must come first, and that test comes
    // before the test of the option letter.
    {{"-c", "Bad.zip"},
     false,
     Action::kNone,
     "<none>",
     "<none>",
     "<none>",
     16384,
     "First inform the file name\n"},
    {{"-z"},
     false,
     Action::kNone,
     "<none>",
     "<none>",
     "<none>",
     16384,
     "First inform the file name\n"},
    {{"Bad.zip", "-c", "x", "-p"},
     false,
     Action::kChecksum,
     "Bad.zip",
     "x",
     "<none>",
     16384,
     "Use just one option (-c, -p or -f).\n"},
    {{"Bad.zip", "-c", "x", "-z"},
     false,
     Action::kChecksum,
     "Bad.zip",
     "x",
     "<none>",
     16384,
     "Use just one option (-c, -p or -f).\n"},
    {{"Bad.zip", "-"},
     false,
     Action::kNone,
     "Bad.zip",
     "<none>",
     "<none>",
     16384,
     "Invalid option.\n"},
    {{"Bad.zip", "-x"},
     false,
     Action::kNone,
     "Bad.zip",
     "<none>",
     "<none>",
     16384,
     "Invalid option.\n"},
    {{"Bad.zip", "-C"},
     false,
     Action::kNone,
     "Bad.zip",
     "<none>",
     "<none>",
     16384,
     "Invalid option.\n"},
    {{"Bad.zip", "--c"},
     false,
     Action::kNone,
     "Bad.zip",
     "<none>",
     "<none>",
     16384,
     "Invalid option.\n"},
    {{"Bad.zip", "-cabc", "x", "-p"},
     false,
     Action::kChecksum,
     "Bad.zip",
     "x",
     "<none>",
     16384,
     "Invalid block size (abc), using the default size (16384)\n"
     "Use just one option (-c, -p or -f).\n"},
    // No option at all: nothing to say, the caller shows the usage text.
    {{"Bad.zip"}, true, Action::kNone, "Bad.zip", "<none>", "<none>", 16384, ""},
    {{"Bad.zip", "/c"}, true, Action::kNone, "/c", "<none>", "<none>", 16384, ""},
    // -c and its block size, written right after it.
    {{"Bad.zip", "-c"}, true, Action::kChecksum, "Bad.zip", "Bad.zip.chk", "<none>", 16384, ""},
    {{"Bad.zip", "-c4096", "Bad.sum"},
     true,
     Action::kChecksum,
     "Bad.zip",
     "Bad.sum",
     "<none>",
     4096,
     ""},
    {{"Bad.zip", "-c", "4096"}, true, Action::kChecksum, "Bad.zip", "4096", "<none>", 16384, ""},
    {{"Bad.zip", "-cabc"},
     true,
     Action::kChecksum,
     "Bad.zip",
     "Bad.zip.chk",
     "<none>",
     16384,
     "Invalid block size (abc), using the default size (16384)\n"},
    {{"Bad.zip", "-check"},
     true,
     Action::kChecksum,
     "Bad.zip",
     "Bad.zip.chk",
     "<none>",
     16384,
     "Invalid block size (heck), using the default size (16384)\n"},
    {{"Bad.zip", "-c16k"},
     true,
     Action::kChecksum,
     "Bad.zip",
     "Bad.zip.chk",
     "<none>",
     16384,
     "Invalid block size (16k), using the default size (16384)\n"},
    {{"Bad.zip", "-c-1"},
     true,
     Action::kChecksum,
     "Bad.zip",
     "Bad.zip.chk",
     "<none>",
     16384,
     "Invalid block size (-1), using the default size (16384)\n"},
    {{"Bad.zip", "-c0"},
     true,
     Action::kChecksum,
     "Bad.zip",
     "Bad.zip.chk",
     "<none>",
     16384,
     "Invalid block size (0), using the default size (16384)\n"},
    {{"Bad.zip", "-c0x4000"},
     true,
     Action::kChecksum,
     "Bad.zip",
     "Bad.zip.chk",
     "<none>",
     16384,
     "Invalid block size (0x4000), using the default size (16384)\n"},
    {{"Bad.zip", "-c4294967296"},
     true,
     Action::kChecksum,
     "Bad.zip",
     "Bad.zip.chk",
     "<none>",
     16384,
     "Invalid block size (4294967296), using the default size (16384)\n"},
    {{"Bad.zip", "-c -p"},
     true,
     Action::kChecksum,
     "Bad.zip",
     "Bad.zip.chk",
     "<none>",
     16384,
     "Invalid block size ( -p), using the default size (16384)\n"},
    // A taken argument is never examined, even when it begins with '-'.
    {{"Bad.zip", "-c", "-p"}, true, Action::kChecksum, "Bad.zip", "-p", "<none>", 16384, ""},
    {{"Good.zip", "-p", "-c"}, true, Action::kPatch, "Good.zip", "-c", "Good.zip.patch", 16384, ""},
    // -p and -f, with characters after the letter ignored.
    {{"Good.zip", "-p"},
     true,
     Action::kPatch,
     "Good.zip",
     "Good.zip.chk",
     "Good.zip.patch",
     16384,
     ""},
    {{"Good.zip", "-p", "Bad.zip.chk"},
     true,
     Action::kPatch,
     "Good.zip",
     "Bad.zip.chk",
     "Good.zip.patch",
     16384,
     ""},
    {{"Good.zip", "-patch", "a", "b"}, true, Action::kPatch, "Good.zip", "a", "b", 16384, ""},
    {{"Bad.zip", "-f"}, true, Action::kFix, "Bad.zip", "<none>", "Bad.zip.patch", 16384, ""},
    {{"Bad.zip", "-fix", "x.patch"}, true, Action::kFix, "Bad.zip", "<none>", "x.patch", 16384, ""},
    // The last argument that no option took is the file name.
    {{"One.zip", "Two.zip", "-c"},
     true,
     Action::kChecksum,
     "Two.zip",
     "Two.zip.chk",
     "<none>",
     16384,
     ""},
    {{"One.zip", "-f", "Fix.patch", "Two.zip"},
     true,
     Action::kFix,
     "Two.zip",
     "<none>",
     "Fix.patch",
     16384,
     ""},
    {{"Good.zip", "-p", "a", "b", "c"}, true, Action::kPatch, "c", "a", "b", 16384, ""},
    // Only whether a name was given counts, not what it holds.
    {{"", "-c"}, true, Action::kChecksum, "", ".chk", "<none>", 16384, ""},
};

TEST(ParseArgs, Table) {
  for (const Case& c : kCases) {
    std::string joined;
    for (const std::string& a : c.args) joined += " [" + a + "]";
    SCOPED_TRACE("tald" + joined);
    NameBuffers names;
    Parsed p;
    parse(c.args, names, p);
    EXPECT_EQ(p.ok, c.ok);
    EXPECT_EQ(p.err, c.err);
    if (!c.ok) continue;
    EXPECT_EQ(p.cmd.action, c.action);
    EXPECT_EQ(str(p.cmd.filename), c.filename);
    EXPECT_EQ(str(p.cmd.checkfile), c.checkfile);
    EXPECT_EQ(str(p.cmd.patchfile), c.patchfile);
    EXPECT_EQ(p.cmd.block_size, c.block_size);
  }
}

// A derived name holds the whole file name or is not made: two long names
// that share their start must never share a checksum file or patch.
TEST(ParseArgs, FileNameTooLongForADerivedName) {
  struct Case {
    std::size_t length;
    std::vector<std::string> options;
    bool ok;
  };
  const Case cases[] = {
      {1019, {"-c"}, true},  // fills the buffer exactly with ".chk" and the zero
      {1020, {"-c"}, false},
      {1017, {"-f"}, true},
      {1018, {"-f"}, false},
      {1017, {"-p"}, true},
      {1018, {"-p"}, false},
      {1018, {"-p", "x.chk"}, false},  // the patch name is still derived
      {5000, {"-p", "x.chk", "x.patch"}, true},
      {5000, {"-c", "x.chk"}, true},
  };
  for (const Case& c : cases) {
    const std::string name(c.length, 'n');
    std::vector<std::string> args{name};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(std::to_string(c.length) + " " + ::testing::PrintToString(c.options));
    NameBuffers names;
    Parsed p;
    parse(args, names, p);
    if (!c.ok) {
      EXPECT_EQ(p.result, ParseResult::kFailed);
      EXPECT_EQ(p.err, "File name too long: " + name + "\n");
      continue;
    }
    EXPECT_EQ(p.result, ParseResult::kOk);
    EXPECT_EQ(p.err, "");
    for (const char* derived : {p.cmd.checkfile, p.cmd.patchfile}) {
      if (derived == nullptr || std::string(derived).starts_with("x.")) continue;
      EXPECT_TRUE(std::string(derived).starts_with(name));
      EXPECT_LT(std::string(derived).size(), PATH_BUFFER_SIZE);
    }
  }
}

TEST(ParseBlockSize, DecimalDigitsFrom1To4294967295Only) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  };
  const Case cases[] = {
      {"16384", 16384u},
      {"1", 1u},
      {"4096", 4096u},
      {"000123", 123u},
      {"4294967295", 4294967295u},
      // A user who writes a unit or a sign gets the default, with a warning,
      // rather than a block size they did not mean.
      {"4k", std::nullopt},
      {"16k", std::nullopt},
      {"1M", std::nullopt},
      {"12abc", std::nullopt},
      {"-16384", std::nullopt},
      {"-1", std::nullopt},
      {"+7", std::nullopt},
      {"  \t42", std::nullopt},
      {"42 ", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"0", std::nullopt},
      {"00", std::nullopt},
      {"0x4000", std::nullopt},
      {"4294967296", std::nullopt},
      {"99999999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_block_size(c.text), c.value) << "text \"" << c.text << '"';
  }
}

}  // namespace
}  // namespace tald
