// One file to inspect, read once from front to back: the header that tells
// its kind, then the rest in order. Data that is only counted (a packet's,
// a checksum list's) is sought over in a regular file and read over in
// anything else, so a pipe works too and memory stays small either way.
#ifndef TALD_INSPECT_INPUT_H_
#define TALD_INSPECT_INPUT_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/file.h"
#include "common/header.h"
#include "common/le.h"
#include "index/index_format.h"

namespace tald::inspect {

enum class Kind { kChecksum, kPatch, kTreeChecksum, kTreePatch, kIndex };

inline bool is_tree(Kind kind) { return kind == Kind::kTreeChecksum || kind == Kind::kTreePatch; }

// The header of a tree checksum file or tree patch.
struct TreeHeader {
  std::uint32_t block_size = 0;
  std::uint64_t entries = 0;  // declared
  // Whether file and directory entries carry permission bits: a tree
  // patch's always do, a tree checksum file's in the TALTRM form.
  bool modes = false;
};

class Input {
 public:
  enum class Opened {
    kOk,
    kFailed,  // reported: cannot be read, or a header cut short or with block size 0
    kUnknown  // neither magic; not reported, since the caller knows what it wanted
  };

  // Opens path and reads its header, of any of the four kinds. path must outlive this object.
  Opened open(const char* path);

  const char* path() const { return in_.path(); }
  Kind kind() const { return kind_; }
  // The header of a file's checksum file or patch.
  const FileHeader& header() const { return header_; }
  // The header of a tree's.
  const TreeHeader& tree_header() const { return tree_header_; }
  // The first bytes of an index, as they stand: tald-inspect explains even
  // the fields a reader would refuse.
  const std::array<std::uint8_t, kIndexHeaderSize>& index_header() const { return index_header_; }

  // Bytes of the file after the header, when the file says so up front (a
  // regular file does; a pipe does not).
  std::optional<std::uint64_t> rest_size() const;

  // Reads up to n bytes; fewer only at the end or on a failure.
  std::size_t read(void* buf, std::size_t n);
  // Passes over up to n bytes; fewer only at the end or on a failure.
  std::uint64_t skip(std::uint64_t n);

  // Bytes of the file read or passed over so far, the header included.
  std::uint64_t position() const { return position_; }
  // The errno of the first failure, 0 if none.
  int error() const { return error_ != 0 ? error_ : in_.error(); }
  // Reports a failure on standard error.
  void report_error() const;

 private:
  InputFile in_;
  Kind kind_ = Kind::kChecksum;
  FileHeader header_{};
  TreeHeader tree_header_{};
  std::array<std::uint8_t, kIndexHeaderSize> index_header_{};
  std::optional<std::uint64_t> size_;  // of a regular file
  std::uint64_t position_ = 0;
  int error_ = 0;  // the want of memory to read over data
  std::unique_ptr<std::uint8_t[]> scratch_;
};

}  // namespace tald::inspect

#endif  // TALD_INSPECT_INPUT_H_
