// A damaged patch never damages more than it names. Patches made by the
// binary are flipped or cut at random and applied through it. One that
// breaks off inside a packet, or that cannot make a whole file of this one,
// changes nothing; otherwise the file may change
// only where a packet puts data, and where it is cut to the patch's
// file_size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/patch_image.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {
namespace {

std::uint32_t u32_at(const std::string& bytes, std::size_t pos) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[pos + i]);
  return v;
}

// What an applier can read of a damaged patch: every packet that has its
// offset and length, covering only the data bytes actually there, and
// whether the patch breaks off inside a packet (even 1 byte into an offset).
struct Readable {
  bool usable = false;  // a whole header with the magic and a block size
  std::uint32_t file_size = 0;
  struct Range {
    std::uint64_t begin, end;
    std::size_t data_pos;
  };
  std::vector<Range> ranges;
  bool cut_inside_packet = false;
};

Readable read_leniently(const std::string& patch) {
  Readable r;
  if (patch.size() < 14 || patch.compare(0, 6, "TALPTH") != 0 || u32_at(patch, 10) == 0) return r;
  r.usable = true;
  r.file_size = u32_at(patch, 6);
  std::size_t pos = 14;
  while (patch.size() > pos) {
    if (patch.size() - pos < 8) {
      r.cut_inside_packet = true;
      break;
    }
    const std::uint64_t offset = u32_at(patch, pos);
    const std::uint32_t length = u32_at(patch, pos + 4);
    pos += 8;
    const std::size_t present = std::min<std::size_t>(length, patch.size() - pos);
    if (present > 0) r.ranges.push_back({offset, offset + present, pos});
    pos += present;
    if (present < length) {
      r.cut_inside_packet = true;
      break;
    }
  }
  return r;
}

bool covered(const Readable& r, std::uint64_t i) {
  return std::any_of(r.ranges.begin(), r.ranges.end(),
                     [i](const Readable::Range& g) { return g.begin <= i && i < g.end; });
}

// Positions in a valid patch worth aiming at, and where it may be cut.
struct Layout {
  std::vector<std::size_t> header_bytes;  // the file header and every packet's
  std::vector<std::size_t> packet_starts;
  std::size_t end;
};

Layout layout_of(const PatchImage& patch) {
  Layout l;
  for (std::size_t i = 0; i < 14; ++i) l.header_bytes.push_back(i);
  std::size_t pos = 14;
  for (const Packet& p : patch.packets) {
    l.packet_starts.push_back(pos);
    for (std::size_t i = 0; i < 8; ++i) l.header_bytes.push_back(pos + i);
    pos += 8 + p.length;
  }
  l.end = pos;
  return l;
}

std::size_t pick(std::mt19937& rng, std::size_t n) { return rng() % n; }

void flip_bit(std::string& s, std::size_t pos, std::mt19937& rng) {
  s[pos] = static_cast<char>(s[pos] ^ (1 << pick(rng, 8)));
}

struct Damage {
  const char* name;
  std::function<void(std::string&, const Layout&, std::mt19937&)> apply;
};

const Damage kDamages[] = {
    {"a bit flipped anywhere", [](std::string& p, const Layout&,
                                  std::mt19937& rng) { flip_bit(p, pick(rng, p.size()), rng); }},
    {"a bit flipped in a header",
     [](std::string& p, const Layout& l, std::mt19937& rng) {
       flip_bit(p, l.header_bytes[pick(rng, l.header_bytes.size())], rng);
     }},
    {"a header byte replaced",
     [](std::string& p, const Layout& l, std::mt19937& rng) {
       p[l.header_bytes[pick(rng, l.header_bytes.size())]] = static_cast<char>(rng());
     }},
    {"a few bytes replaced anywhere",
     [](std::string& p, const Layout&, std::mt19937& rng) {
       for (int n = 2 + pick(rng, 6); n > 0; --n) p[pick(rng, p.size())] = static_cast<char>(rng());
     }},
    {"cut anywhere",
     [](std::string& p, const Layout&, std::mt19937& rng) { p.resize(pick(rng, p.size())); }},
    {"cut where a packet starts",
     [](std::string& p, const Layout& l, std::mt19937& rng) {
       if (!l.packet_starts.empty()) p.resize(l.packet_starts[pick(rng, l.packet_starts.size())]);
     }},
    {"cut inside a header",
     [](std::string& p, const Layout& l, std::mt19937& rng) {
       p.resize(l.packet_starts.empty()
                    ? pick(rng, 14)
                    : l.packet_starts[pick(rng, l.packet_starts.size())] + 1 + pick(rng, 7));
     }},
    {"a bit flipped, then cut",
     [](std::string& p, const Layout& l, std::mt19937& rng) {
       flip_bit(p, l.header_bytes[pick(rng, l.header_bytes.size())], rng);
       p.resize(p.size() - pick(rng, p.size() / 2 + 1));
     }},
};

class DamagedPatchTest : public ::testing::Test {
 protected:
  TempDir dir_;
  const std::string good_ = dir_.path("good");
  const std::string bad_ = dir_.path("bad");
  const std::string chk_ = dir_.path("bad.chk");
  const std::string patch_ = dir_.path("bad.patch");
  const std::string damaged_patch_ = dir_.path("damaged.patch");
};

TEST_F(DamagedPatchTest, ChangesOnlyWhatTheReadablePacketsName) {
  const unsigned seed = 31337;
  std::mt19937 rng(seed);
  // Writes beyond this fail (EFBIG), so an offset damaged into the
  // gigabytes cannot fill the disk.
  RunOptions limited;
  limited.file_size_limit = std::uint64_t{16} << 20;
  constexpr std::uint32_t kBlockSizes[] = {1, 3, 16, 100, 512, 4096};

  for (int pair = 0; pair < 24; ++pair) {
    const std::uint32_t block = kBlockSizes[pick(rng, std::size(kBlockSizes))];
    const std::string good =
        random_bytes(rng, 1 + pick(rng, std::min<std::size_t>(12 * block, 20000)));
    std::string bad = good;
    for (int n = 1 + pick(rng, 4); n > 0; --n) bad[pick(rng, bad.size())] ^= 0x20;
    if (pair % 3 == 1) bad.resize(pick(rng, bad.size()));
    if (pair % 3 == 2) bad += random_bytes(rng, 1 + pick(rng, 2 * block));
    write_file(good_, good);
    write_file(bad_, bad);
    RunResult r = run_tald({bad_, "-c" + std::to_string(block), chk_});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_tald({good_, "-p", chk_, patch_});
    if (r.status != 0) continue;  // damage that happened to leave the copies equal
    const std::string patch = read_file(patch_);
    const auto image = parse_patch(patch);
    ASSERT_TRUE(image.has_value());
    const Layout layout = layout_of(*image);

    for (std::size_t d = 0; d < std::size(kDamages) * 2; ++d) {
      const Damage& damage = kDamages[d % std::size(kDamages)];
      std::string damaged = patch;
      damage.apply(damaged, layout, rng);
      SCOPED_TRACE("seed " + std::to_string(seed) + ", pair " + std::to_string(pair) + ", block " +
                   std::to_string(block) + ", good " + std::to_string(good.size()) +
                   ", damaged copy " + std::to_string(bad.size()) + ": " + damage.name);
      write_file(bad_, bad);
      write_file(damaged_patch_, damaged);
      r = run_tald({bad_, "-f", damaged_patch_}, limited);
      const std::string after = read_file(bad_);
      const Readable readable = read_leniently(damaged);

      ASSERT_TRUE(r.status == 0 || r.status == 255) << r.status;
      if (r.status == 255) {
        EXPECT_NE(r.err, "");
      } else {
        EXPECT_EQ(r.err, "");
      }
      // A patch that breaks off inside a packet is refused whole: even its
      // intact packets would not make a repair.
      if (!readable.usable || readable.cut_inside_packet) {
        EXPECT_EQ(r.status, 255);
        EXPECT_TRUE(after == bad) << "a broken patch changed the file";
        continue;
      }
      std::uint64_t named_end = 0;
      for (const auto& g : readable.ranges) named_end = std::max(named_end, g.end);
      EXPECT_LE(after.size(), std::max<std::uint64_t>(bad.size(), named_end));
      if (after.size() < bad.size()) {
        EXPECT_EQ(after.size(), readable.file_size) << "cut short, not at file_size";
      }
      // Every byte that changed, appeared or vanished, packet by packet.
      std::size_t stray = 0;
      for (std::size_t i = 0; i < std::max(after.size(), bad.size()); ++i) {
        if (i >= after.size() || covered(readable, i)) continue;
        if (i < bad.size() ? after[i] != bad[i] : after[i] != '\0') ++stray;
      }
      EXPECT_EQ(stray, 0u) << "bytes changed that no readable packet names";

      // Short of a failed write, the exact outcome follows from the patch.
      if (r.err.find("Can't write") != std::string::npos) continue;
      const std::uint64_t grown = std::max<std::uint64_t>(bad.size(), named_end);
      const bool short_file = grown < readable.file_size;
      // A packet starting beyond the end so far leaves zeros: not this file's patch.
      bool gap = false;
      std::uint64_t end = bad.size();
      for (const auto& g : readable.ranges) {
        gap = gap || g.begin > end;
        end = std::max(end, g.end);
      }
      EXPECT_EQ(r.status, short_file || gap ? 255 : 0) << r.err;
      // Both are known before the first write: such a patch changes nothing.
      if (short_file || gap) {
        EXPECT_TRUE(after == bad) << "a patch for another file changed this one";
        continue;
      }
      std::string expected = bad;
      expected.resize(std::min<std::uint64_t>(grown, readable.file_size), '\0');
      for (const auto& g : readable.ranges) {
        if (g.begin >= expected.size()) continue;
        const std::size_t n = std::min<std::uint64_t>(g.end, expected.size()) - g.begin;
        expected.replace(g.begin, n, damaged, g.data_pos, n);
      }
      EXPECT_TRUE(after == expected) << "the file is not what the damaged patch says";
      if (damaged == patch) {
        EXPECT_TRUE(after == good);
      }
    }
  }
}

}  // namespace
}  // namespace tald::testing
