// Writing a patch's packets into the file under repair, in place: what
// tald -f does to its one file and tald-tree -f to each file of a tree.
#ifndef TALD_PATCH_IN_PLACE_H_
#define TALD_PATCH_IN_PLACE_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "common/file.h"
#include "common/header.h"
#include "common/progress.h"

namespace tald {

// No file system holds a byte past this; a packet that reaches further was
// not made by tald.
inline constexpr std::uint64_t kMaxEnd = (std::uint64_t{1} << 63) - 1;

// Reads are bounded by what remains of the packet, so a larger buffer only
// costs memory; the header's block size comes from outside and is not
// trusted with an allocation of up to 4 GiB.
inline constexpr std::size_t kMaxBufferSize = std::size_t{1} << 20;

enum class PatchFault {
  kNone,
  kInvalid,  // not a patch of this kind, or its structure is broken
  kPacketSize,
  kPacketContent,
  kPacketCount,
  kRead,
  kChanged,
};

// Writes the message for fault, about patch.
void report(PatchFault fault, const InputFile& patch);

inline bool within_reach(const PatchPacket& packet) {
  return packet.offset <= kMaxEnd && packet.length <= kMaxEnd - packet.offset;
}

// What the packets of a whole patch do to the length of the file they are
// written into, whatever its length before.
struct Reach {
  // The furthest byte any packet writes.
  std::uint64_t end = 0;
  // The furthest offset at which a packet starts beyond every byte written
  // before it: a file shorter than this gets a gap filled with zeros, which
  // the patch maker never leaves in the file it made the patch for.
  std::uint64_t gap_from = 0;

  void add(const PatchPacket& packet);
};

// The file under repair, changed in place. After the first failed write or
// seek, reported once, nothing more is written.
class InPlaceFile {
 public:
  // Opens path for update; check with operator bool (errno set). Only a
  // regular file or a block device is taken: anything else fails with
  // ESPIPE.
  explicit InPlaceFile(const char* path);
  // Takes over stream, open for update; path names it in messages and must
  // outlive this object.
  InPlaceFile(const char* path, std::FILE* stream);

  explicit operator bool() const { return file_ != nullptr; }
  bool failed() const { return failed_; }
  // Whether a byte of the file was written or cut off: it is no longer as
  // it was.
  bool changed() const { return changed_; }
  // Whether the patch was refused as one the file cannot hold, which no
  // rerun gets past.
  bool refused() const { return refused_; }

  // From here on, zero bytes that land in a hole or past the file's end as
  // it was opened are not written: they read as zeros as they are, or once
  // finish_exact() has set the length, and a sparse file stays sparse.
  void keep_holes() { keep_holes_ = regular_; }

  // The caller puts the repair on disk later, with others at once: the
  // finish closes the file without waiting for the disk.
  void defer_durability() { durable_later_ = true; }

  // Once its data is written and before it is put on disk, the file gets
  // exactly these permission bits; not after a failure, so that a rerun can
  // still write it. Bits that cannot be set leave the repaired data as it
  // is, and mode_error() says why, for the caller to report.
  void set_mode_at_finish(std::uint32_t mode) { mode_ = mode; }
  int mode_error() const { return mode_error_; }

  // Whether a patch whose packets reach as far as `reach` can make this file
  // `file_size` bytes long. A device cannot grow: the good copy and every
  // packet must fit in it. A regular file must not get a gap, nor stay short.
  enum class Fit { kFits, kNoRoom, kTooShort };
  Fit fit(std::uint64_t file_size, const Reach& reach) const;

  // Positions the file for the packet's data. False, with the failure
  // reported, when the packet would run past the end of a device, which a
  // patch that streams in can show only packet by packet.
  bool start_packet(const PatchPacket& packet);

  void write(const std::uint8_t* data, std::size_t n);

  // Flushes, cuts a regular file to file_size if it is longer, puts the
  // repair on disk and closes. Returns false when the file is shorter than
  // file_size or had a gap filled with zeros: it cannot be the good copy. A
  // device is never cut: what lies past the good copy stays as it was.
  bool finish(std::uint64_t file_size);

  // Flushes, makes the file exactly file_size bytes long, cut or lengthened
  // with zeros, puts it on disk and closes. For patches that record each
  // packet's place within the good copy, so that no packet can leave a gap
  // the maker did not mean.
  void finish_exact(std::uint64_t file_size);

  // Closes a file that nothing was written to.
  void close() { file_.reset(); }

  void fail(int errnum);

 private:
  bool lies_in_hole(const std::uint8_t* data, std::size_t n);
  // Cuts the file to file_size bytes, or lengthens it with zeros.
  void set_length(std::uint64_t file_size);
  void seek_if_due();
  void settle();

  const char* path_;
  FilePtr file_;
  bool regular_ = false;
  bool device_ = false;
  std::uint64_t size_ = 0;  // before the repair
  Reach written_;           // by the packets written so far
  bool failed_ = false;
  bool changed_ = false;
  bool refused_ = false;
  bool keep_holes_ = false;
  bool durable_later_ = false;
  std::optional<std::uint32_t> mode_;
  int mode_error_ = 0;
  std::uint64_t position_ = 0;  // where the next write lands
  bool seek_due_ = false;       // the stream stands elsewhere
};

// Copies `length` bytes of packet data from patch, where it stands, into
// file through buffer, counting them into consumed and showing them on
// progress. A patch that ends first gives cut_short; a failed write stops
// the copy with the file failed and kNone.
PatchFault copy_packet_data(InputFile& patch, InPlaceFile& file, std::uint64_t length,
                            std::span<std::uint8_t> buffer, PatchFault cut_short,
                            Progress& progress, std::uint64_t& consumed);

}  // namespace tald

#endif  // TALD_PATCH_IN_PLACE_H_
