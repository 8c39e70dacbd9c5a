// The checksum of every block a reader gives, in order, handed on a batch
// at a time: what a file's checksum file and a tree's file entry share.
#ifndef TALD_CHECKSUM_BLOCK_CHECKSUMS_H_
#define TALD_CHECKSUM_BLOCK_CHECKSUMS_H_

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>

#include "checksum/crc32.h"
#include "common/block_reader.h"

namespace tald {

// Sink takes the checksums: bool add(std::span<const std::uint32_t>) and
// bool add(std::uint32_t crc, std::uint64_t count), each false to stop.
// What lies in a hole is never read. Returns false when the sink stopped;
// the reader's error() tells of a failed read.
//
// A sink that digests the bytes as well has void see(bytes, zeros), called
// with each run or piece before its checksums (zeros counts the bytes of a
// hole, and bytes is then empty), and void seen(), called before the reader
// moves on, after which those bytes are gone: work on them may go on beside
// the checksums until then.
template <typename Sink>
concept SeesBytes = requires(Sink& sink, std::span<const std::uint8_t> bytes) {
  sink.see(bytes, std::uint64_t{0});
  sink.seen();
};

template <typename Sink>
bool checksum_blocks(BlockReader& reader, std::uint32_t block_size, Sink& sink) {
  // Sees the bytes of one run or piece for as long as it lives.
  struct Watch {
    Sink& sink;
    Watch(Sink& s, std::span<const std::uint8_t> bytes, std::uint64_t zeros) : sink(s) {
      if constexpr (SeesBytes<Sink>) sink.see(bytes, zeros);
    }
    ~Watch() {
      if constexpr (SeesBytes<Sink>) sink.seen();
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
  };
  ZeroBlockChecksum zeros;
  if (block_size <= BlockReader::kWindow) {
    // Small blocks come many at a time, straight from the window, and are
    // checksummed a batch at a time, several in flight.
    std::uint32_t crcs[1024];
    BlockReader::Run run;
    while (reader.next_run(run)) {
      const Watch watch(sink, run.bytes, run.zeros);
      if (run.zeros > 0) {
        if (!sink.add(zeros.of(block_size), run.zeros / block_size)) return false;
        if (run.zeros % block_size != 0 && !sink.add(zeros.of(run.zeros % block_size), 1)) {
          return false;
        }
        continue;
      }
      const std::uint8_t* p = run.bytes.data();
      for (std::size_t left = run.bytes.size() / block_size; left > 0;) {
        const std::size_t n = std::min(left, std::size(crcs));
        crc32_blocks(p, block_size, n, crcs);
        if (!sink.add(std::span<const std::uint32_t>(crcs, n))) return false;
        p += n * block_size;
        left -= n;
      }
      if (const std::size_t last = run.bytes.size() % block_size; last > 0) {
        if (!sink.add(crc32_block(0, p, last), 1)) return false;
      }
    }
    return true;
  }
  // Larger ones in pieces, the checksum carried from one to the next.
  std::uint32_t crc = 0;
  BlockReader::Piece piece;
  while (reader.next(piece)) {
    const Watch watch(sink, piece.bytes, piece.zeros);
    crc = piece.zeros > 0 ? crc32_zeros(crc, piece.zeros)
                          : crc32_block(crc, piece.bytes.data(), piece.bytes.size());
    if (piece.ends_block) {
      if (!sink.add(crc, 1)) return false;
      crc = 0;
    }
  }
  return true;
}

}  // namespace tald

#endif  // TALD_CHECKSUM_BLOCK_CHECKSUMS_H_
