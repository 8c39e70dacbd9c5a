#include "patch/block_diff.h"

#include <algorithm>

#include "checksum/crc32.h"
#include "common/le.h"

namespace tald {

void PacketWriter::start(std::uint64_t offset) {
  if (open_) return;
  std::uint8_t head[kMaxPacketHeadSize];
  const std::size_t size = encode_packet_head(form_, {offset, 0}, head);
  length_pos_ = out_.tell() + static_cast<std::int64_t>(size / 2);
  out_.write(head, size);
  length_ = 0;
  open_ = true;
  ++count_;
}

void PacketWriter::add(std::span<const std::uint8_t> bytes) {
  out_.write(bytes.data(), bytes.size());
  length_ += bytes.size();
  data_bytes_ += bytes.size();
  progress_.set_patch_bytes(data_bytes_);
}

void PacketWriter::add_zeros(std::uint64_t n) {
  static constexpr std::uint8_t kZeros[65536] = {};
  while (n > 0 && out_.error() == 0) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof kZeros));
    add({kZeros, piece});
    n -= piece;
  }
}

void PacketWriter::end_run() {
  if (!open_) return;
  open_ = false;
  const std::int64_t end = out_.tell();
  out_.seek(length_pos_);
  if (form_ == Form::kNarrow) {
    out_.write_le32(static_cast<std::uint32_t>(length_));
  } else {
    out_.write_le64(length_);
  }
  out_.seek(end);
}

bool StoredChecksums::next(std::uint32_t& crc) {
  if (pos_ == filled_ && !refill()) return false;
  crc = load_le32(std::span(buffer_).subspan(pos_).first<4>());
  pos_ += 4;
  return true;
}

bool StoredChecksums::refill() {
  if (ended_ || left_ == 0) return false;
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer_ / 4, left_) * 4);
  const std::size_t got = check_.read(buffer_, want);
  ended_ = got < want || check_.error() != 0;
  filled_ = check_.error() != 0 ? 0 : got / 4 * 4;
  left_ -= filled_ / 4;
  pos_ = 0;
  return filled_ > 0;
}

bool StoredChecksums::skip_rest() {
  pos_ = filled_;
  while (left_ > 0) {
    if (!refill()) return false;
  }
  pos_ = filled_;
  return true;
}

void write_differing_blocks(BlockReader& reader, std::uint32_t block_size,
                            StoredChecksums& stored, PacketWriter& packets) {
  ZeroBlockChecksum zeros;
  // Once the list runs out, the damaged copy has nothing there: a block
  // differs without its checksum being computed.
  const auto unchanged = [&stored](auto checksum) {
    std::uint32_t crc;
    return stored.next(crc) && checksum() == crc;
  };
  const auto going = [&] { return !packets.failed() && !stored.failed(); };
  if (block_size <= BlockReader::kWindow) {
    // Small blocks come many at a time, straight from the window, where a
    // differing one is still at hand to be written.
    const crc32_internal::Crc32Fn kernel = crc32_internal::selected_kernel().fn;
    BlockReader::Run run;
    while (going() && reader.next_run(run)) {
      for (std::uint64_t at = 0; at < run.zeros; at += block_size) {
        const std::uint64_t n = std::min<std::uint64_t>(block_size, run.zeros - at);
        if (unchanged([&] { return zeros.of(n); })) {
          packets.end_run();
        } else {
          packets.start(reader.block_start() + at);
          packets.add_zeros(n);
        }
      }
      for (std::size_t at = 0; at < run.bytes.size(); at += block_size) {
        const auto block =
            run.bytes.subspan(at, std::min<std::size_t>(block_size, run.bytes.size() - at));
        if (unchanged([&] { return kernel(0, block.data(), block.size()); })) {
          packets.end_run();
        } else {
          packets.start(reader.block_start() + at);
          packets.add(block);
        }
      }
    }
    packets.end_run();
    return;
  }
  // Larger ones in pieces: checksummed first, then read again if they
  // differ.
  BlockReader::Piece piece;
  while (going() && reader.next(piece)) {
    if (piece.zeros > 0) {
      if (unchanged([&] { return zeros.of(piece.zeros); })) {
        packets.end_run();
      } else {
        packets.start(reader.block_start());
        packets.add_zeros(piece.zeros);
      }
      continue;
    }
    std::uint32_t crc;
    if (stored.next(crc)) {
      std::uint32_t actual = crc32_block(0, piece.bytes.data(), piece.bytes.size());
      while (!piece.ends_block && reader.next(piece)) {
        actual = crc32_block(actual, piece.bytes.data(), piece.bytes.size());
      }
      if (!piece.ends_block) break;  // a failed read
      if (actual == crc) {
        packets.end_run();
        continue;
      }
      reader.rewind_block();
      if (!reader.next(piece)) break;  // a window that cannot be mapped again
    }
    packets.start(reader.block_start());
    packets.add(piece.bytes);
    while (!piece.ends_block && reader.next(piece)) packets.add(piece.bytes);
  }
  packets.end_run();
}

}  // namespace tald
