// The heart of a patch: the blocks of a good copy compared, in order, with
// the checksums stored for the damaged copy, and every maximal run of
// differing blocks written as one packet.
#ifndef TALD_PATCH_BLOCK_DIFF_H_
#define TALD_PATCH_BLOCK_DIFF_H_

#include <cstdint>
#include <functional>
#include <limits>
#include <utility>
#include <span>

#include "common/block_reader.h"
#include "common/file.h"
#include "common/header.h"
#include "common/progress.h"

namespace tald {

// Writes the packets of one patch. A packet's length is known only when its
// run of differing blocks ends, so it is written back in place then: the
// output must be seekable. A narrow patch turns wide, once, as soon as a
// packet reaches 4 GiB, for a good copy whose size was not known up front.
class PacketWriter {
 public:
  // The packets start right after a header of `form`.
  PacketWriter(OutputFile& out, Form form, Progress& progress)
      : out_(out), form_(form), progress_(progress) {}

  // Opens a packet at offset unless one is open (the run goes on).
  void start(std::uint64_t offset);
  void add(std::span<const std::uint8_t> bytes);
  void add_zeros(std::uint64_t n);
  // Ends the open packet, if any.
  void end_run();

  // Has `write` called once, right before the next packet's head, if there
  // is one: for what goes ahead of packets only when there are any. An
  // empty function cancels it. Wide form only: widening takes the packets
  // to lie back to back.
  void precede_next_packet(std::function<void()> write) { preceding_ = std::move(write); }

  // Rewrites every packet written so far in the wide form, moving each up
  // behind the wider header and the wider heads before it.
  void widen();

  Form form() const { return form_; }
  std::uint64_t count() const { return count_; }
  bool failed() const { return out_.error() != 0; }

 private:
  void write_length();

  OutputFile& out_;
  Form form_;
  Progress& progress_;
  std::uint64_t data_bytes_ = 0;
  std::uint64_t count_ = 0;
  bool open_ = false;
  std::uint64_t offset_ = 0;  // of the open packet
  std::uint64_t length_pos_ = 0;
  std::uint64_t length_ = 0;
  std::function<void()> preceding_;
};

// The damaged copy's checksums, read a buffer at a time in step with the
// blocks of the good copy: the k-th block meets the k-th checksum. Never
// reads past the `count` entries it was given.
class StoredChecksums {
 public:
  static constexpr std::uint64_t kToTheEnd = std::numeric_limits<std::uint64_t>::max();

  explicit StoredChecksums(InputFile& check, std::uint64_t count = kToTheEnd)
      : check_(check), left_(count) {}

  // The next checksum; false once the list is exhausted or a read failed
  // (check.error() then tells why). A partial entry at the end is none.
  bool next(std::uint32_t& crc);

  // Reads over the entries not yet taken; false on a short or failed read.
  bool skip_rest();

  bool failed() const { return check_.error() != 0; }

  // True when next() can give nothing more.
  bool exhausted() const { return pos_ == filled_ && (ended_ || left_ == 0); }

 private:
  bool refill();

  InputFile& check_;
  std::uint64_t left_;  // entries not yet read from check_
  std::uint8_t buffer_[65536];
  std::size_t filled_ = 0;
  std::size_t pos_ = 0;
  bool ended_ = false;
};

// Opens patchfile for a patch, whose lengths and counts are written back
// in place: an output that cannot seek is refused before a byte goes out.
// False after reporting the failure.
bool open_patch_output(OutputFile& out, const char* patchfile);

// Compares every block that reader gives (blocks of block_size) with the
// next stored checksum, and writes each maximal run of differing blocks as
// a packet; once the stored list runs out, every block differs. Ends at the
// end of the input or at the first failure, which the reader, the checksum
// file or the output then holds.
void write_differing_blocks(BlockReader& reader, std::uint32_t block_size,
                            StoredChecksums& stored, PacketWriter& packets);

}  // namespace tald

#endif  // TALD_PATCH_BLOCK_DIFF_H_
