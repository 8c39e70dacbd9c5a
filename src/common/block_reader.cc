#include "common/block_reader.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "common/messages.h"
#include "platform/interrupt.h"

namespace tald {

namespace {

// A read per small block would cost more than its checksum: reads and
// mappings take a window at a time.
constexpr std::size_t kWindow = BlockReader::kWindow;

// Holes shorter than this are read like data.
constexpr std::uint64_t kMinHole = std::uint64_t{64} << 10;

std::uint8_t* allocate_window() { return new (std::nothrow) std::uint8_t[kWindow]; }

}  // namespace

BlockReader::BlockReader(InputFile& in, std::uint32_t block_size, Mode mode)
    : in_(in), block_size_(block_size), mode_(mode) {}

BlockReader::~BlockReader() {
  window_.unmap();
  if (mapped_) set_input_vanished_message(nullptr);
}

bool BlockReader::start() {
  FileStatus st;
  const bool have_status = in_.status(st);
  // A device is read to the length it has now.
  if (have_status && st.block_device) expected_size_ = st.size;
  // A regular file of size 0 may yet have contents (/proc, some FUSE file
  // systems), and some file systems cannot map files: those are read.
  if (have_status && st.regular && st.size > 0) {
    expected_size_ = st.size;
    advise_sequential(in_.stream());
    vanished_message_ = msg::cant_read_text(in_.path(), msg::kFileChanged);
    set_input_vanished_message(vanished_message_.c_str());
    if (window_.map(in_.stream(), 0,
                    static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, st.size)))) {
      mapped_ = true;
      return true;
    }
    set_input_vanished_message(nullptr);
  }
  if (block_size_ <= kWindow) {
    batch_.reset(new (std::nothrow) std::uint8_t[kWindow / block_size_ * block_size_]);
  } else {
    chunks_.emplace_back();
    chunks_[0].bytes.reset(allocate_window());
  }
  if (batch_ == nullptr && (chunks_.empty() || chunks_[0].bytes == nullptr)) {
    out_of_memory_ = true;
    errno = ENOMEM;
    return false;
  }
  return true;
}

bool BlockReader::next(Piece& piece) {
  if (ended_) return false;
  piece = {};
  return end_of_input(mapped_             ? next_mapped(piece)
                      : batch_ != nullptr ? next_batched(piece)
                                          : next_chunked(piece));
}

bool BlockReader::end_of_input(bool more) {
  if (!more) {
    ended_ = true;
    if (error() == 0) check_length();
  }
  return more;
}

bool BlockReader::next_run(Run& run) {
  if (ended_) return false;
  run = {};
  if (!mapped_) {
    // A batch holds whole blocks: only a read cut short by the end of the
    // input leaves a short one.
    Piece first;
    if (!end_of_input(next_batched(first))) return false;
    run.bytes = {first.bytes.data(), batch_filled_ - batch_pos_ + first.bytes.size()};
    position_ += batch_filled_ - batch_pos_;
    batch_pos_ = batch_filled_;
    return true;
  }
  const std::uint64_t size = *expected_size_;
  if (position_ >= size) return end_of_input(false);
  block_start_ = position_;
  const std::uint64_t data = data_from(position_);
  const std::uint64_t hole_blocks =
      data >= size ? size - position_ : (data - position_) / block_size_ * block_size_;
  if (hole_blocks > 0) {
    run.zeros = hole_blocks;
    position_ += hole_blocks;
    report();
    return true;
  }
  if (!map_through(std::min<std::uint64_t>(position_ + block_size_, size))) {
    return end_of_input(false);
  }
  // A run stops at the block that holds the end of the data, so that a hole
  // behind it is not read.
  const std::uint64_t data_end = (extent_.end + block_size_ - 1) / block_size_ * block_size_;
  const std::uint64_t end =
      std::min({window_.offset() + window_.bytes().size(), std::max(data_end, position_ + 1), size});
  const std::uint64_t available = end - position_;
  const std::uint64_t take = end == size ? available : available / block_size_ * block_size_;
  run.bytes = window_.bytes().subspan(static_cast<std::size_t>(position_ - window_.offset()),
                                      static_cast<std::size_t>(take));
  position_ += take;
  return true;
}

std::uint64_t BlockReader::data_from(std::uint64_t at) {
  // What was learnt holds from where it was asked on; a block read again
  // may start before that.
  if (at >= asked_at_ && at < extent_.end) return std::max(at, extent_.start);
  const std::uint64_t size = *expected_size_;
  asked_at_ = at;
  extent_ = next_data(in_.stream(), at, size);
  // Each question costs two system calls, more than reading a short hole
  // does: one is read like data, and so is the rest of a window after it,
  // so that a file of many small extents is asked about once a window.
  if (extent_.start < size && extent_.start - at < kMinHole) {
    extent_ = {at, std::max(extent_.end, std::min(size, at + kWindow))};
  }
  return std::max(at, extent_.start);
}

void BlockReader::check_length() {
  if (!expected_size_) return;
  FileStatus st;
  if (position_ != *expected_size_ || (in_.status(st) && st.size != *expected_size_)) {
    error_ = msg::kFileChanged;
  }
}

bool BlockReader::next_mapped(Piece& piece) {
  const std::uint64_t size = *expected_size_;
  if (!in_block_) {
    if (position_ >= size) return false;
    block_start_ = position_;
    block_end_ = std::min<std::uint64_t>(position_ + block_size_, size);
    in_block_ = true;
  }
  if (const std::uint64_t data = data_from(position_); data > position_) {
    const std::uint64_t end = std::min(data, block_end_);
    piece.zeros = end - position_;
    position_ = end;
    piece.ends_block = end == block_end_;
    in_block_ = !piece.ends_block;
    report();
    return true;
  }
  // A piece stops where the data does, so that a hole behind it is not read.
  const std::uint64_t end = std::min({block_end_, position_ + kWindow, extent_.end});
  if (!map_through(end)) return false;
  piece.bytes = window_.bytes().subspan(static_cast<std::size_t>(position_ - window_.offset()),
                                        static_cast<std::size_t>(end - position_));
  position_ = end;
  piece.ends_block = end == block_end_;
  in_block_ = !piece.ends_block;
  return true;
}

bool BlockReader::map_through(std::uint64_t end) {
  if (position_ >= window_.offset() && end <= window_.offset() + window_.bytes().size()) {
    return true;
  }
  report();
  const auto length =
      static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, *expected_size_ - position_));
  if (window_.map(in_.stream(), position_, length)) return true;
  error_ = errno != 0 ? errno : EIO;
  return false;
}

bool BlockReader::next_batched(Piece& piece) {
  if (batch_pos_ == batch_filled_) {
    report();
    batch_filled_ = in_.read(batch_.get(), kWindow / block_size_ * block_size_);
    batch_pos_ = 0;
    // Nothing read before an error counts: the caller fails the whole run.
    if (batch_filled_ == 0 || in_.error() != 0) return false;
  }
  // A batch holds whole blocks: only a read cut short by the end of the
  // input leaves a short one.
  last_length_ = std::min<std::size_t>(block_size_, batch_filled_ - batch_pos_);
  piece.bytes = {batch_.get() + batch_pos_, last_length_};
  piece.ends_block = true;
  block_start_ = position_;
  batch_pos_ += last_length_;
  position_ += last_length_;
  return true;
}

bool BlockReader::next_chunked(Piece& piece) {
  if (replay_next_ < replay_count_) {
    const Chunk& chunk = chunks_[replay_next_++];
    piece.bytes = {chunk.bytes.get(), chunk.length};
    piece.ends_block = replay_next_ == replay_count_;
    position_ += chunk.length;
    in_block_ = !piece.ends_block;
    return true;
  }
  if (!in_block_) {
    block_start_ = position_;
    block_read_ = 0;
    chunks_in_block_ = 0;
    replay_next_ = replay_count_ = 0;
  }
  const std::size_t index = mode_ == Mode::kReplay ? chunks_in_block_ : 0;
  if (index == chunks_.size()) chunks_.emplace_back();
  Chunk& chunk = chunks_[index];
  if (chunk.bytes == nullptr) chunk.bytes.reset(allocate_window());
  if (chunk.bytes == nullptr) {
    out_of_memory_ = true;
    error_ = ENOMEM;
    return false;
  }
  const auto want =
      static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, block_size_ - block_read_));
  report();
  chunk.length = in_.read(chunk.bytes.get(), want);
  if (in_.error() != 0) return false;
  // The end of the input: before a block, there is none; inside one, it
  // ends there, with an empty last piece if nothing more came.
  if (chunk.length == 0 && !in_block_) return false;
  ++chunks_in_block_;
  block_read_ += chunk.length;
  position_ += chunk.length;
  piece.bytes = {chunk.bytes.get(), chunk.length};
  piece.ends_block = chunk.length < want || block_read_ == block_size_;
  in_block_ = !piece.ends_block;
  return true;
}

void BlockReader::rewind_block() {
  position_ = block_start_;
  if (mapped_) {
    in_block_ = true;
  } else if (batch_ != nullptr) {
    batch_pos_ -= last_length_;
  } else {
    replay_count_ = chunks_in_block_;
    replay_next_ = 0;
  }
}

}  // namespace tald
