// tald-fetch on arbitrary indexes and files, checking them (--verify) and
// planning a repair (--dry-run). Input: two bytes giving the index's
// length, the index, then the file. Whatever the index holds, an index this
// target's own reader refuses must be refused (status 2), one it takes must
// be checked exactly: status 0 when every CRC-32 and the SHA-256 match a
// file of the good copy's size, 1 otherwise; and nothing is ever written,
// neither into the file nor beside it.
#include <cstdint>
#include <cstring>
#include <string>

#include "fetch/fetch.h"
#include "fuzz_support.h"
#include "platform/sha256.h"

using namespace tald::fuzz;

namespace {

constexpr std::uint64_t kMaxBlock = std::uint64_t{64} << 20;

// The index's verdict as a careful reader gives it, apart from tald's:
// nullopt when it must be refused, else whether the file is its good copy.
std::optional<bool> expected(Bytes index, Bytes file) {
  if (index.size() < 60 || std::memcmp(index.data(), "TALIDX", 6) != 0) return std::nullopt;
  if ((index[6] | index[7] << 8) != 1) return std::nullopt;
  const std::uint64_t size = load_le64(index.data() + 8);
  const std::uint64_t block = load_le32(index.data() + 16);
  const std::uint64_t per_segment = load_le32(index.data() + 20);
  if (load_le32(index.data() + 24) != 1) return std::nullopt;
  if (block == 0 || block > kMaxBlock || per_segment == 0 || block * per_segment > kMaxBlock) {
    return std::nullopt;
  }
  if (size >> 63 != 0) return std::nullopt;
  __extension__ using Wide = unsigned __int128;
  const Wide segments = (Wide{size} + block * per_segment - 1) / (block * per_segment);
  const Wide blocks = (Wide{size} + block - 1) / block;
  if (Wide{index.size()} != 60 + 32 * segments + 4 * blocks) return std::nullopt;

  if (file.size() != size) return false;
  const std::size_t crcs = 60 + 32 * static_cast<std::size_t>(segments);
  for (std::uint64_t b = 0; b < blocks; ++b) {
    const std::size_t from = static_cast<std::size_t>(b * block);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block, size - from));
    if (reference_crc32(file.subspan(from, n)) != load_le32(index.data() + crcs + 4 * b)) {
      return false;
    }
  }
  tald::Sha256 sha;
  sha.update(file);
  const tald::Sha256Digest digest = sha.finish();
  return std::memcmp(digest.data(), index.data() + 28, 32) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string index_path = scratch_path("index.tald");
  static const std::string file_path = scratch_path("file");
  static const std::string staging_path = file_path + ".tald-part";
  const auto halves = split_in_two(data, size);
  write_bytes(index_path, halves.first);
  write_bytes(file_path, halves.second);
  const std::optional<bool> verdict = expected(halves.first, halves.second);

  for (const tald::FetchMode mode : {tald::FetchMode::kVerify, tald::FetchMode::kDryRun}) {
    tald::FetchCommand cmd;
    cmd.file = file_path.c_str();
    cmd.index = index_path;
    cmd.mode = mode;
    int status;
    {
      Quiet quiet;
      status = tald::run_fetch(cmd);
    }
    if (!verdict) {
      check(status == 2, "an index that must be refused was taken", static_cast<unsigned>(status));
    } else if (mode == tald::FetchMode::kVerify) {
      check(status == (*verdict ? 0 : 1), "--verify got the file wrong",
            static_cast<unsigned>(status), *verdict);
    } else {
      check(status == 0, "--dry-run failed on a valid index", static_cast<unsigned>(status));
    }
    check(read_bytes(file_path) ==
              std::vector<std::uint8_t>(halves.second.begin(), halves.second.end()),
          "the file changed");
    check(!size_of(staging_path), "a staging file was left");
  }
  return 0;
}
