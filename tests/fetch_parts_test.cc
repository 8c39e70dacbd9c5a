// The parts of tald-fetch that hold its bookkeeping: which bytes are
// staged, which blocks differ, what a staging file left by a crash reads
// back as, and how sources are named.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "checksum/crc32.h"
#include "common/worker.h"
#include "fetch/block_runs.h"
#include "fetch/source_address.h"
#include "fetch/staged_map.h"
#include "fetch/staging.h"
#include "index/index_file.h"
#include "support/bytes.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {
namespace {

// Hands many short jobs over, as a scan does once per window: a wake-up
// lost between two would hang the run here rather than in the field.
TEST(WorkerTest, EveryJobRunsOnceBeforeWaitReturns) {
  struct Count {
    std::uint64_t n = 0;
    static void add(void* self) { ++static_cast<Count*>(self)->n; }
  } count;
  Worker worker;
  worker.start();
  for (std::uint64_t i = 1; i <= 100000; ++i) {
    worker.post(Count::add, &count);
    worker.wait();
    ASSERT_EQ(count.n, i);
  }
  worker.post(Count::add, &count);  // left for the destructor to wait for
}

// Stretches as (start, end, data_at) triples.
std::vector<std::vector<std::uint64_t>> stretches(const StagedMap& map) {
  std::vector<std::vector<std::uint64_t>> out;
  for (const auto& [start, s] : map.stretches()) out.push_back({start, s.end, s.data_at});
  return out;
}

TEST(StagedMapTest, LaterStretchesTakeThePlaceOfWhatTheyOverlap) {
  using V = std::vector<std::vector<std::uint64_t>>;
  struct Case {
    const char* name;
    std::vector<std::vector<std::uint64_t>> adds;  // offset, length, data_at
    V expected;
  };
  const Case cases[] = {
      {"apart", {{0, 10, 100}, {20, 10, 200}}, {{0, 10, 100}, {20, 30, 200}}},
      {"inside one", {{0, 30, 100}, {10, 5, 500}}, {{0, 10, 100}, {10, 15, 500}, {15, 30, 115}}},
      {"over its end", {{0, 30, 100}, {20, 20, 500}}, {{0, 20, 100}, {20, 40, 500}}},
      {"over its start", {{10, 30, 100}, {0, 20, 500}}, {{0, 20, 500}, {20, 40, 110}}},
      {"over several",
       {{0, 10, 100}, {10, 10, 200}, {20, 10, 300}, {5, 20, 900}},
       {{0, 5, 100}, {5, 25, 900}, {25, 30, 305}}},
      {"exactly", {{0, 10, 100}, {0, 10, 200}}, {{0, 10, 200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StagedMap map;
    for (const auto& a : c.adds) map.add({a[0], a[1]}, a[2]);
    EXPECT_EQ(stretches(map), c.expected);
  }
}

TEST(StagedMapTest, CoversOnlyWhatIsStagedWithoutAGap) {
  StagedMap map;
  map.add({0, 10}, 100);
  map.add({10, 10}, 300);
  map.add({30, 10}, 500);
  EXPECT_TRUE(map.covers({0, 20}));
  EXPECT_TRUE(map.covers({5, 10}));
  EXPECT_FALSE(map.covers({15, 10}));
  EXPECT_FALSE(map.covers({40, 1}));
  EXPECT_TRUE(map.covers({35, 0}));
  map.remove({2, 3});
  EXPECT_FALSE(map.covers({0, 10}));
  EXPECT_TRUE(map.covers({5, 15}));
  EXPECT_EQ(map.bytes(), 27u);
}

TEST(BlockRunsTest, MergesNeighboursAndStaysBounded) {
  BlockRuns runs(8);
  runs.add(0, 1);
  runs.add(1, 3);  // touches the run before
  runs.add(2, 4);  // overlaps it
  EXPECT_EQ(runs.runs().size(), 1u);
  EXPECT_EQ(runs.blocks(), 4u);
  // Every other block of 100: more runs than the limit, merged into fewer
  // that still hold every block added.
  BlockRuns many(8);
  for (std::uint64_t b = 10; b < 110; b += 2) many.add(b, b + 1);
  EXPECT_LE(many.runs().size(), 8u);
  for (std::uint64_t b = 10; b < 110; b += 2) {
    bool held = false;
    for (const BlockRun& r : many.runs()) held = held || (b >= r.first && b < r.end);
    EXPECT_TRUE(held) << b;
  }
  EXPECT_EQ(many.runs().front().first, 10u);
  EXPECT_EQ(many.runs().back().end, 109u);
}

TEST(SourceAddressTest, NamesAndTheirIndexes) {
  struct Case {
    const char* text;
    Scheme scheme;
    const char* path;
    const char* index;
  };
  const Case cases[] = {
      {"Good.iso", Scheme::kPath, "Good.iso", "Good.iso.tald"},
      {"dir/a://b", Scheme::kPath, "dir/a://b", "dir/a://b.tald"},
      {"file:///srv/Good%20One.iso", Scheme::kFile, "/srv/Good One.iso",
       "file:///srv/Good%20One.iso.tald"},
      {"FILE://localhost/x?y", Scheme::kFile, "/x", "FILE://localhost/x.tald?y"},
      {"https://m.example/a/Good.iso?sig=1&e=2", Scheme::kHttps, "",
       "https://m.example/a/Good.iso.tald?sig=1&e=2"},
      {"http://m.example/Good.iso#frag", Scheme::kHttp, "", "http://m.example/Good.iso.tald#frag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SourceAddress address;
    std::string why;
    ASSERT_TRUE(parse_source(c.text, address, why)) << why;
    EXPECT_EQ(address.scheme, c.scheme);
    EXPECT_EQ(address.path, c.path);
    EXPECT_EQ(index_name_for(c.text), c.index);
  }
  for (const char* bad :
       {"ftp://h/x", "file://elsewhere/x", "file://localhost", "file:///a%zz", "file:///a%0"}) {
    SourceAddress address;
    std::string why;
    EXPECT_FALSE(parse_source(bad, address, why)) << bad;
    EXPECT_FALSE(why.empty());
  }
}

// A staging file as a crash can leave it: records whose bytes stop short,
// a record head half written, bytes that were never written (a hole) or
// rotted since. Only whole blocks whose CRC matches the index come back.
class StagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    crc32_init_table();
    std::mt19937 rng(3);
    good_ = random_bytes(rng, 10 * 100 + 50);  // blocks of 100, the last of 50
    header_.file_size = good_.size();
    header_.block_size = 100;
    header_.segment_blocks = 4;
    // The index: its digests are not read here, its CRCs are.
    std::string index(reinterpret_cast<const char*>(header_.encode().data()), 60);
    index += std::string(32 * header_.segment_count(), '\0');
    for (std::size_t b = 0; b < good_.size(); b += 100) index += le32(crc_of(good_.substr(b, 100)));
    write_file(dir_.path("i.tald"), index);
    ASSERT_EQ(index_.open(dir_.path("i.tald").c_str()), IndexFile::Opened::kOk);
    image_ = "TALPRT" + std::string("\1\0", 2) +
             std::string(reinterpret_cast<const char*>(header_.encode().data()), 60);
  }

  static std::string head(std::uint64_t offset, std::uint64_t length) {
    std::string h = le64(offset) + le64(length);
    return h + le32(crc_of(h));
  }

  // Loads image_ and returns what it holds, as in the good copy.
  std::vector<std::vector<std::uint64_t>> load() {
    write_file(dir_.path("f.tald-part"), image_);
    Staging staging(dir_.path("f.tald-part"));
    Staging::Found found;
    EXPECT_TRUE(staging.load(index_, found));
    EXPECT_EQ(found, Staging::Found::kResumed);
    std::vector<std::vector<std::uint64_t>> held;
    for (const auto& [start, s] : staging.map().stretches()) held.push_back({start, s.end});
    return held;
  }

  TempDir dir_;
  std::string good_;
  IndexHeader header_;
  IndexFile index_;
  std::string image_;
};

TEST_F(StagingTest, WholeRecordsComeBack) {
  image_ += head(200, 300) + good_.substr(200, 300);
  image_ += head(900, 150) + good_.substr(900, 150);  // to the short last block
  EXPECT_EQ(load(), (std::vector<std::vector<std::uint64_t>>{{200, 500}, {900, 1050}}));
}

TEST_F(StagingTest, ARecordCutShortKeepsItsWholeBlocks) {
  image_ += head(0, 400) + good_.substr(0, 250);
  EXPECT_EQ(load(), (std::vector<std::vector<std::uint64_t>>{{0, 200}}));
}

TEST_F(StagingTest, AHalfWrittenHeadEndsWhatReadsBack) {
  image_ += head(0, 100) + good_.substr(0, 100) + head(300, 100).substr(0, 11);
  EXPECT_EQ(load(), (std::vector<std::vector<std::uint64_t>>{{0, 100}}));
  // A head whose check fails, and one that points past the good copy.
  SetUp();
  std::string broken = head(300, 100);
  broken[3] ^= 1;
  image_ += head(0, 100) + good_.substr(0, 100) + broken + good_.substr(300, 100);
  EXPECT_EQ(load(), (std::vector<std::vector<std::uint64_t>>{{0, 100}}));
  SetUp();
  image_ += head(1000, 100) + std::string(100, 'x');
  EXPECT_EQ(load(), (std::vector<std::vector<std::uint64_t>>{}));
}

TEST_F(StagingTest, BytesThatNeverCameOrRottedAreDropped) {
  // The record's middle block reads as zeros (a hole), its last one rotted.
  std::string bytes = good_.substr(300, 300);
  std::fill(bytes.begin() + 100, bytes.begin() + 200, '\0');
  bytes[250] ^= 1;
  image_ += head(300, 300) + bytes;
  EXPECT_EQ(load(), (std::vector<std::vector<std::uint64_t>>{{300, 400}}));
}

TEST_F(StagingTest, RecordsAfterOneCutShortAreFoundWhereItWasMeantToEnd) {
  // The first record reserved 300 bytes and got 100 before the next was
  // written past its reservation, as a resumed run does.
  image_ += head(0, 300) + good_.substr(0, 100) + std::string(200, '\0');
  image_ += head(600, 100) + good_.substr(600, 100);
  EXPECT_EQ(load(), (std::vector<std::vector<std::uint64_t>>{{0, 100}, {600, 700}}));
}

TEST_F(StagingTest, AFileOfAnotherIndexIsNotResumed) {
  IndexHeader other = header_;
  other.whole[0] = 1;
  const std::string image = "TALPRT" + std::string("\1\0", 2) +
                            std::string(reinterpret_cast<const char*>(other.encode().data()), 60);
  for (const std::string& bytes : {image, std::string("TALPRT"), std::string()}) {
    write_file(dir_.path("f.tald-part"), bytes + head(0, 100) + good_.substr(0, 100));
    Staging staging(dir_.path("f.tald-part"));
    Staging::Found found;
    ASSERT_TRUE(staging.load(index_, found));
    EXPECT_EQ(found, Staging::Found::kOther);
    EXPECT_TRUE(staging.map().empty());
  }
}

}  // namespace
}  // namespace tald::testing
