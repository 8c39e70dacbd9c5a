// The staging file beside the file under repair (FILE.tald-part): fetched
// bytes wait there, on disk, until the whole repair is proven, so that an
// interrupted run resumes with what it had. It only ever grows, and every
// state it can be left in, by a crash or a signal at any point, reads back:
//   "TALPRT" version:u16 index_header:60 bytes        (68 bytes)
// then records, each a head and the bytes of one stretch of the good copy:
//   offset:u64 length:u64 check:u32 (the CRC-32 of the 16 bytes before)
// A head is written before its bytes arrive, and bytes may be missing at the
// end of a record or of the file: what reads back is trusted only once its
// blocks' CRCs match the index, and the repair only once its SHA-256 does.
#ifndef TALD_FETCH_STAGING_H_
#define TALD_FETCH_STAGING_H_

#include <cstdint>
#include <span>
#include <string>

#include "common/file.h"
#include "fetch/source.h"
#include "fetch/staged_map.h"
#include "index/index_file.h"

namespace tald {

inline constexpr Magic kStagingMagic = {'T', 'A', 'L', 'P', 'R', 'T'};

class Staging {
 public:
  enum class Found {
    kNone,     // no staging file
    kResumed,  // one of this index, whose records were read back
    kOther,    // one of another index, or not one at all
  };

  explicit Staging(std::string path) : path_(std::move(path)) {}
  ~Staging();
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  const std::string& path() const { return path_; }

  // Reads back what a staging file of this index holds, keeping only blocks
  // whose CRC matches the index's. Writes nothing. False (error() set) when
  // a file is there but cannot be read.
  bool load(IndexFile& index, Found& found);

  // Opens the file for writing, starting anew unless load() resumed it.
  // False (error() set) on failure.
  bool open_for_writing(const IndexHeader& header, bool resumed);

  // Writes the head of a record for range and returns where its bytes go.
  std::uint64_t reserve(const ByteRange& range);
  // Writes bytes at `at` in the staging file.
  void write(std::uint64_t at, std::span<const std::uint8_t> bytes);
  // Puts what was written on disk.
  void sync();

  // Reads n staged bytes from `at` in the staging file.
  bool read(std::uint64_t at, std::uint8_t* out, std::size_t n);

  // The errno of the first failure, 0 if none.
  int error() const { return error_; }

  StagedMap& map() { return map_; }
  const StagedMap& map() const { return map_; }

  // Removes the file, once the repair no longer needs it.
  void remove();

 private:
  bool check_blocks(IndexFile& index);
  void fail(int errnum) {
    if (error_ == 0) error_ = errnum;
  }

  std::string path_;
  FilePtr file_;
  std::uint64_t end_ = 0;  // where the next record goes
  StagedMap map_;
  int error_ = 0;
};

}  // namespace tald

#endif  // TALD_FETCH_STAGING_H_
