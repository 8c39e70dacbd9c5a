#include "patch/block_diff.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include <cerrno>

#include "checksum/crc32.h"
#include "common/le.h"
#include "common/messages.h"

namespace tald {

void PacketWriter::start(std::uint64_t offset) {
  if (open_) return;
  if (preceding_) std::exchange(preceding_, nullptr)();
  if (form_ == Form::kNarrow && offset >= kWideFrom) widen();
  std::uint8_t head[kMaxPacketHeadSize];
  const std::size_t size = encode_packet_head(form_, {offset, 0}, head);
  length_pos_ = out_.tell() + size / 2;
  out_.write(head, size);
  offset_ = offset;
  length_ = 0;
  open_ = true;
  ++count_;
}

void PacketWriter::add(std::span<const std::uint8_t> bytes) {
  if (form_ == Form::kNarrow && offset_ + length_ + bytes.size() >= kWideFrom) widen();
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
  write_length();
}

void PacketWriter::write_length() {
  const std::uint64_t end = out_.tell();
  out_.seek(length_pos_);
  if (form_ == Form::kNarrow) {
    out_.write_le32(static_cast<std::uint32_t>(length_));
  } else {
    out_.write_le64(length_);
  }
  out_.seek(end);
}

void PacketWriter::widen() {
  if (form_ == Form::kWide) return;
  // The walk below reads every packet's length, the open one's too.
  if (open_) write_length();
  const std::uint64_t end = out_.tell();
  const std::uint64_t narrow_start = header_size(FileKind::kPatch, Form::kNarrow);
  const std::uint64_t first_shift = header_size(FileKind::kPatch, Form::kWide) - narrow_start;
  const std::size_t narrow_head = packet_head_size(Form::kNarrow);
  const std::size_t wide_head = packet_head_size(Form::kWide);
  // Each packet moves up by the header's growth and by the growth of every
  // head before it, so they are moved from the last one back. Only where
  // every kSegment-th packet starts is kept; a segment's packets are read
  // again when its turn comes, so memory stays bounded.
  constexpr std::uint64_t kSegment = 16384;
  struct Found {
    std::uint64_t at;
    PatchPacket packet;
  };
  const auto read_packet = [&](std::uint64_t at) {
    std::uint8_t head[kMaxPacketHeadSize];
    if (!out_.read_back(at, head, narrow_head)) return Found{at, {0, 0}};
    return Found{at, decode_packet_head(Form::kNarrow, {head, narrow_head})};
  };
  std::vector<std::uint64_t> marks;
  std::uint64_t at = narrow_start;
  for (std::uint64_t i = 0; i < count_ && !failed(); ++i) {
    if (i % kSegment == 0) marks.push_back(at);
    at += narrow_head + read_packet(at).packet.length;
  }
  std::vector<Found> segment;
  for (std::size_t m = marks.size(); m-- > 0 && !failed();) {
    const std::uint64_t first = m * kSegment;
    segment.clear();
    at = marks[m];
    for (std::uint64_t i = first; i < std::min(count_, first + kSegment) && !failed(); ++i) {
      segment.push_back(read_packet(at));
      at += narrow_head + segment.back().packet.length;
    }
    for (std::size_t j = segment.size(); j-- > 0 && !failed();) {
      const Found& found = segment[j];
      const std::uint64_t to = found.at + first_shift + (first + j) * (wide_head - narrow_head);
      out_.move_up(found.at + narrow_head, to + wide_head, found.packet.length);
      std::uint8_t head[kMaxPacketHeadSize];
      out_.seek(to);
      out_.write(head, encode_packet_head(Form::kWide, found.packet, head));
    }
  }
  const std::uint64_t growth = first_shift + count_ * (wide_head - narrow_head);
  if (open_) {
    // The open packet is the last: its length field moved with it.
    length_pos_ += growth - (wide_head - narrow_head) + narrow_head / 2;
  }
  out_.seek(end + growth);
  form_ = Form::kWide;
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

bool open_patch_output(OutputFile& out, const char* patchfile) {
  if (!out.open(patchfile)) {
    msg::cant_open(patchfile, errno);
    return false;
  }
  if (!out.seekable()) {
    out.abandon();
    msg::cant_write(patchfile, ESPIPE);
    return false;
  }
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
    // differing one is still at hand to be written; they are checksummed a
    // batch at a time, several in flight.
    std::uint32_t crcs[1024];
    const auto compare = [&](const BlockReader::Run& run, std::size_t at, std::size_t n,
                             auto checksum) {
      if (unchanged(checksum)) {
        packets.end_run();
      } else {
        packets.start(reader.block_start() + at);
        packets.add(run.bytes.subspan(at, n));
      }
    };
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
      const std::size_t whole = run.bytes.size() / block_size;
      for (std::size_t first = 0; first < whole; first += std::size(crcs)) {
        const std::size_t n = std::min(whole - first, std::size(crcs));
        // Past the end of the list every block differs: nothing to compute.
        if (!stored.exhausted()) {
          crc32_blocks(run.bytes.data() + first * block_size, block_size, n, crcs);
        }
        for (std::size_t i = 0; i < n; ++i) {
          compare(run, (first + i) * block_size, block_size, [&] { return crcs[i]; });
        }
      }
      if (const std::size_t last = run.bytes.size() % block_size; last > 0) {
        const std::size_t at = whole * block_size;
        compare(run, at, last, [&] { return crc32_block(0, run.bytes.data() + at, last); });
      }
    }
    packets.end_run();
    return;
  }
  // Larger ones in pieces: checksummed first, then read again if they
  // differ. A piece in a hole is zeros that are neither read nor held.
  const auto extend = [](std::uint32_t crc, const BlockReader::Piece& piece) {
    return piece.zeros > 0 ? crc32_zeros(crc, piece.zeros)
                           : crc32_block(crc, piece.bytes.data(), piece.bytes.size());
  };
  const auto send = [&packets](const BlockReader::Piece& piece) {
    if (piece.zeros > 0) {
      packets.add_zeros(piece.zeros);
    } else {
      packets.add(piece.bytes);
    }
  };
  BlockReader::Piece piece;
  while (going() && reader.next(piece)) {
    std::uint32_t crc;
    if (stored.next(crc)) {
      std::uint32_t actual = extend(0, piece);
      while (!piece.ends_block && reader.next(piece)) actual = extend(actual, piece);
      if (!piece.ends_block) break;  // a failed read
      if (actual == crc) {
        packets.end_run();
        continue;
      }
      reader.rewind_block();
      if (!reader.next(piece)) break;  // a window that cannot be mapped again
    }
    packets.start(reader.block_start());
    send(piece);
    while (!piece.ends_block && reader.next(piece)) send(piece);
  }
  packets.end_run();
}

}  // namespace tald
