// Checksum files and patches of a fixed set of inputs, made by the binary and
// held byte for byte against the copies under tests/golden/. The formats are
// little-endian whatever the CPU, so every build (native, Windows, and the
// aarch64 and s390x cross builds under qemu) must write exactly these bytes.
//
// After a deliberate change to a format, regenerate them with
//   make golden
// (which runs this test with TALD_UPDATE_GOLDEN=1) and commit the result.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {
namespace {

const std::string kGoldenDir = TALD_SOURCE_DIR "/tests/golden";

// SplitMix64 (Steele, Lea and Flood, OOPSLA 2014), written out so that the
// inputs owe nothing to a library's choices: eight bytes per step, low first.
std::string pseudo_random(std::uint64_t seed, std::size_t n) {
  std::string bytes(n, '\0');
  std::uint64_t state = seed;
  std::uint64_t z = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 8 == 0) {
      state += 0x9E3779B97F4A7C15u;
      z = state;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
      z ^= z >> 31;
    }
    bytes[i] = static_cast<char>(z >> (8 * (i % 8)));
  }
  return bytes;
}

std::string flipped(std::string bytes, const std::vector<std::size_t>& offsets) {
  for (std::size_t offset : offsets) bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5A);
  return bytes;
}

// The good copy and three damaged ones: bit rot and a lost end, one byte
// changed with bytes added at the end, and nothing at all. 12345 bytes cross
// every kernel's thresholds and leave a tail at each block size below.
struct Inputs {
  std::string good = pseudo_random(1, 12345);
  std::string bad = flipped(good, {0, 150, 7777}).substr(0, 12000);
  std::string longer = flipped(good, {6000}) + pseudo_random(2, 700);
  std::string empty;
};

struct Output {
  std::string name;               // under tests/golden/
  std::vector<std::string> args;  // how tald makes it, in the run's directory
};

// An odd block size, a power of two, and the default.
const Output kOutputs[] = {
    {"good.100.chk", {"good", "-c100", "good.100.chk"}},
    {"good.512.chk", {"good", "-c512", "good.512.chk"}},
    {"good.chk", {"good", "-c"}},
    {"bad.100.chk", {"bad", "-c100", "bad.100.chk"}},
    {"bad.512.chk", {"bad", "-c512", "bad.512.chk"}},
    {"bad.chk", {"bad", "-c"}},
    {"longer.100.chk", {"longer", "-c100", "longer.100.chk"}},
    {"empty.chk", {"empty", "-c"}},
    {"bad.100.patch", {"good", "-p", "bad.100.chk", "bad.100.patch"}},
    {"bad.512.patch", {"good", "-p", "bad.512.chk", "bad.512.patch"}},
    {"longer.100.patch", {"good", "-p", "longer.100.chk", "longer.100.patch"}},
};

// Which damaged copy each patch repairs.
const std::pair<std::string, std::string> kRepairs[] = {
    {"bad.100.patch", "bad"}, {"bad.512.patch", "bad"}, {"longer.100.patch", "longer"}};

std::string first_difference(const std::string& made, const std::string& golden) {
  std::size_t i = 0;
  while (i < made.size() && i < golden.size() && made[i] == golden[i]) ++i;
  return "made " + std::to_string(made.size()) + " bytes, golden " + std::to_string(golden.size()) +
         ", first difference at byte " + std::to_string(i);
}

bool updating() {
  const char* update = std::getenv("TALD_UPDATE_GOLDEN");
  return update != nullptr && std::string(update) == "1";
}

class GoldenTest : public ::testing::Test {
 protected:
  // Makes each output and holds it against its golden copy, or, when
  // updating, writes it as the golden copy.
  void hold_to_golden(std::span<const Output> outputs, const std::string& program = TALD_BINARY) {
    if (updating()) std::filesystem::create_directories(kGoldenDir);
    for (const Output& output : outputs) {
      SCOPED_TRACE(output.name);
      const RunResult r = run_program(program, output.args, in_dir_);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::string made = read_file(dir_.path(output.name));
      const std::string golden_path = kGoldenDir + "/" + output.name;
      if (updating()) {
        write_file(golden_path, made);
        continue;
      }
      ASSERT_TRUE(file_exists(golden_path)) << golden_path << " is missing; see make golden";
      const std::string golden = read_file(golden_path);
      EXPECT_TRUE(made == golden) << first_difference(made, golden);
    }
  }

  void SetUp() override {
    write_file(dir_.path("good"), inputs_.good);
    write_file(dir_.path("bad"), inputs_.bad);
    write_file(dir_.path("longer"), inputs_.longer);
    write_file(dir_.path("empty"), inputs_.empty);
    in_dir_.cwd = dir_.root();
  }

  TempDir dir_;
  Inputs inputs_;
  RunOptions in_dir_;
};

TEST_F(GoldenTest, OutputsAreByteIdenticalOnEveryCpu) {
  hold_to_golden(kOutputs);
  if (updating()) GTEST_SKIP() << "wrote the golden files to " << kGoldenDir;
}

TEST_F(GoldenTest, PatchesRepairTheDamagedCopies) {
  for (const auto& [patch, damaged] : kRepairs) {
    SCOPED_TRACE(patch);
    write_file(dir_.path(patch), read_file(kGoldenDir + "/" + patch));
    const RunResult r = run_tald({damaged, "-f", patch}, in_dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir_.path(damaged)) == inputs_.good);
  }
  write_file(dir_.path("good.chk"), read_file(kGoldenDir + "/good.chk"));
  const RunResult r = run_tald({"good", "-p", "good.chk", "none.patch"}, in_dir_);
  EXPECT_EQ(r.status, 255) << "the good copy against its own checksum file";
  EXPECT_FALSE(file_exists(dir_.path("none.patch")));
}

// Indexes of the good copy: blocks and segments that end short, the
// defaults (one block, one segment), and nothing at all.
const Output kIndexes[] = {
    {"good.100.tald", {"good", "good.100.tald", "--block", "100", "--segment", "1000"}},
    {"good.tald", {"good"}},
    {"empty.tald", {"empty"}},
};

TEST_F(GoldenTest, IndexesAreByteIdenticalAndRepair) {
  hold_to_golden(kIndexes, TALD_PUBLISH_BINARY);
  if (HasFatalFailure()) return;
  if (updating()) GTEST_SKIP() << "wrote the golden files to " << kGoldenDir;
  for (const char* damaged : {"bad", "longer", "empty"}) {
    SCOPED_TRACE(damaged);
    write_file(dir_.path("good.100.tald"), read_file(kGoldenDir + "/good.100.tald"));
    const RunResult r = run_program(TALD_FETCH_BINARY, {damaged, "good", "--index", "good.100.tald"},
                                    in_dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(dir_.path(damaged)) == inputs_.good);
  }
}

// The wide forms, from sparse copies of 4 GiB and a little more: random
// bytes before and after 4 GiB, and a damaged copy that differs only in the
// short block past 4 GiB and runs longer. Blocks of 1 MiB keep the golden
// files small: one entry per MiB, and a patch of one short packet.
constexpr std::uint64_t kWideSize = (std::uint64_t{1} << 32) + 12345;
constexpr std::uint64_t kWideMark = (std::uint64_t{1} << 32) - 100;

void write_sparse(const std::string& path, std::uint64_t size, std::uint64_t at,
                  const std::string& bytes) {
  write_file(path, pseudo_random(3, 12345));
  std::filesystem::resize_file(path, size);
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_sparse(const std::string& path, std::uint64_t at, std::size_t n) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(at));
  std::string bytes(n, '\0');
  f.read(bytes.data(), static_cast<std::streamsize>(n));
  bytes.resize(static_cast<std::size_t>(f.gcount()));
  return bytes;
}

TEST_F(GoldenTest, WideFormsAreByteIdentical) {
  const std::string tail = pseudo_random(4, static_cast<std::size_t>(kWideSize - kWideMark));
  write_sparse(dir_.path("wide_good"), kWideSize, kWideMark, tail);
  write_sparse(dir_.path("wide_bad"), kWideSize + 7655, kWideMark, flipped(tail, {100, 12000}));
  const Output outputs[] = {
      {"wide.1m.chk", {"wide_bad", "-c1048576", "wide.1m.chk"}},
      {"wide.1m.patch", {"wide_good", "-p", "wide.1m.chk", "wide.1m.patch"}},
  };
  hold_to_golden(outputs);
  if (HasFatalFailure()) return;
  if (updating()) GTEST_SKIP() << "wrote the golden files to " << kGoldenDir;

  write_file(dir_.path("wide.1m.patch"), read_file(kGoldenDir + "/wide.1m.patch"));
  const RunResult r = run_tald({"wide_bad", "-f", "wide.1m.patch"}, in_dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::filesystem::file_size(dir_.path("wide_bad")), kWideSize);
  EXPECT_TRUE(read_sparse(dir_.path("wide_bad"), kWideMark, tail.size()) == tail);
}

}  // namespace
}  // namespace tald::testing
