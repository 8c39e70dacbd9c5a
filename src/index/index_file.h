// An index on disk, checked when opened and then read in pieces, a buffer
// of CRCs or segment digests at a time: an index holds 1/4096 of its good
// copy, too much to hold whole for a copy of terabytes.
#ifndef TALD_INDEX_INDEX_FILE_H_
#define TALD_INDEX_INDEX_FILE_H_

#include <cstdint>
#include <memory>

#include "common/file.h"
#include "index/index_format.h"

namespace tald {

class IndexFile {
 public:
  enum class Opened { kOk, kCantRead, kInvalid };

  // Opens path and checks its header against its length. kCantRead leaves
  // error() set; kInvalid, fault(). path must outlive the object.
  Opened open(const char* path);

  const IndexHeader& header() const { return header_; }
  IndexFault fault() const { return fault_; }
  int error() const { return error_ != 0 ? error_ : file_.error(); }
  const char* path() const { return file_.path(); }

  // Block b's CRC and segment s's digest. False (error() set) when the read
  // fails: the index changed under us. REQUIRES: b and s within the index.
  // Reading in order costs one read per buffer.
  bool crc(std::uint64_t b, std::uint32_t& crc);
  bool segment_digest(std::uint64_t s, Sha256Digest& digest);

 private:
  // Makes buffer hold the `size`-byte entry `i` of the list at `base`.
  bool fill(std::uint64_t base, std::uint64_t count, std::size_t size, std::uint64_t i,
            std::uint8_t* buffer, std::size_t capacity, std::uint64_t& first, std::uint64_t& held);

  InputFile file_;
  IndexHeader header_;
  IndexFault fault_ = IndexFault::kNone;
  int error_ = 0;
  static constexpr std::size_t kBuffer = 65536;
  std::unique_ptr<std::uint8_t[]> crcs_;
  std::uint64_t crcs_first_ = 0, crcs_held_ = 0;
  std::unique_ptr<std::uint8_t[]> digests_;
  std::uint64_t digests_first_ = 0, digests_held_ = 0;
};

}  // namespace tald

#endif  // TALD_INDEX_INDEX_FILE_H_
