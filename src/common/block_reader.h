// Reads an input block by block, the same blocks that one fread per block
// would give: full blocks, and a short one only at the end of the input.
// Each block comes in one or more pieces of at most one window, so memory
// stays the same whatever the block size. A regular file is mapped a window
// at a time and its bytes are handed out straight from the page cache;
// anything else (a pipe, a device) is read a window at a time into a
// buffer. The holes of a sparse file are not read where the system reports
// them: a block, or a piece of a large one, that lies in a hole comes as a
// count of zero bytes instead.
#ifndef TALD_COMMON_BLOCK_READER_H_
#define TALD_COMMON_BLOCK_READER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/progress.h"
#include "platform/holes.h"
#include "platform/mapped_window.h"

namespace tald {

class BlockReader {
 public:
  // The most bytes handed out at once: one window of a mapped file, or one
  // read. It is also what a mapped input adds to the resident set.
  static constexpr std::size_t kWindow = std::size_t{2} << 20;

  // kReplay keeps each block available until the next one starts, so that
  // rewind_block() can hand it out again: the patch maker writes a block
  // only once its checksum has been compared. A mapped file costs nothing
  // for this; a pipe costs a buffer of one block.
  enum class Mode { kStream, kReplay };

  // Part or all of one block; or, with `zeros` set, as much of one that
  // lies in a hole, `zeros` bytes long, and no bytes.
  struct Piece {
    std::span<const std::uint8_t> bytes;
    bool ends_block;
    std::uint64_t zeros = 0;
  };

  // Whole blocks that lie together in memory, the last one short only at
  // the end of the input; or, with `zeros` set, that many bytes of whole
  // blocks that lie in a hole, and no bytes.
  struct Run {
    std::span<const std::uint8_t> bytes;
    std::uint64_t zeros = 0;
  };

  // in must outlive the reader. REQUIRES: block_size > 0.
  BlockReader(InputFile& in, std::uint32_t block_size, Mode mode);
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Gets the first window or buffer ready; false (errno set) if the memory
  // for one cannot be had.
  bool start();

  // Tells progress how far reading has come, once per window.
  void report_to(Progress& progress) { progress_ = &progress; }

  // The next piece of the input: part or all of one block, never crossing
  // a block's end. False at the end of the input or after a failure
  // (error() tells which). A block's last piece is empty only when a pipe
  // ended right after the piece before it. The bytes stay valid until the
  // next call.
  bool next(Piece& piece);

  // Hands out the current block again from its first piece. REQUIRES: the
  // reader is in kReplay mode and has handed out the block's last piece.
  void rewind_block();

  // For blocks no larger than a window, instead of next(): the next run of
  // blocks, as many as there are. It starts at block_start(). False at the
  // end of the input or after a failure. The bytes stay valid until the
  // next call.
  bool next_run(Run& run);

  // Where the current block starts in the input.
  std::uint64_t block_start() const { return block_start_; }

  // Bytes of the input before the next piece.
  std::uint64_t position() const { return position_; }

  // The errno of a failed read, msg::kFileChanged when a regular file
  // changed its length while it was read, 0 if nothing failed.
  int error() const { return error_ != 0 ? error_ : in_.error(); }

  // True when a failure was the want of memory for a block.
  bool out_of_memory() const { return out_of_memory_; }

 private:
  bool end_of_input(bool more);
  // Makes the window cover the input from position() to end, mapping anew
  // from position() if it does not.
  bool map_through(std::uint64_t end);
  bool next_mapped(Piece& piece);
  bool next_batched(Piece& piece);
  bool next_chunked(Piece& piece);
  void check_length();
  // Where data starts at or after `at` in a mapped file: `at` itself unless
  // it lies in a hole.
  std::uint64_t data_from(std::uint64_t at);
  void report() {
    if (progress_ != nullptr) progress_->update(position_);
  }

  InputFile& in_;
  const std::uint32_t block_size_;
  const Mode mode_;
  Progress* progress_ = nullptr;
  int error_ = 0;
  bool out_of_memory_ = false;
  bool ended_ = false;
  std::uint64_t block_start_ = 0;
  std::uint64_t position_ = 0;
  // The length a regular file had when reading began; a change by the end
  // means the blocks read do not belong to one version of the file.
  std::optional<std::uint64_t> expected_size_;

  // A mapped file: the window, and where the current block ends.
  bool mapped_ = false;
  MappedWindow window_;
  std::uint64_t block_end_ = 0;
  bool in_block_ = false;
  std::string vanished_message_;  // for a file cut short under the mapping
  std::uint64_t asked_at_ = 0;    // the last place asked about holes
  DataExtent extent_{0, 0};       // the data at or after it

  // Read input, blocks no larger than a window: whole blocks, many per read.
  std::unique_ptr<std::uint8_t[]> batch_;
  std::size_t batch_filled_ = 0;
  std::size_t batch_pos_ = 0;
  std::size_t last_length_ = 0;

  // Read input, blocks larger than a window: one read per piece, the pieces
  // of the current block kept for a replay.
  struct Chunk {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t length = 0;
  };
  std::vector<Chunk> chunks_;
  std::size_t chunks_in_block_ = 0;
  std::size_t replay_next_ = 0;
  std::size_t replay_count_ = 0;
  std::uint64_t block_read_ = 0;
};

}  // namespace tald

#endif  // TALD_COMMON_BLOCK_READER_H_
