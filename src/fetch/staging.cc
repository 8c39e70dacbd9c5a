/*
 * Reads back, checks and appends to the staging file. load checks that the file starts with the
 * header staging_header builds from this index, then walks the record heads, mapping each record's
 * bytes as far as the file really holds them; check_blocks then drops every block that is not
 * whole or whose CRC differs from the index's. open_for_writing either keeps a resumed file or
 * truncates it and writes a new header; reserve then appends a record head and returns where its
 * bytes go, and write puts bytes there. The first errno is kept in error_, and later writes are
 * skipped.
 */
#include "fetch/staging.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "checksum/crc32.h"
#include "common/le.h"
#include "platform/durable.h"
#include "platform/open_file.h"
#include "platform/stream_position.h"

namespace tald {

namespace {

constexpr std::uint16_t kStagingVersion = 1;
constexpr std::size_t kStagingHeaderSize = kMagicSize + 2 + kIndexHeaderSize;
constexpr std::size_t kRecordHeadSize = 20;

std::array<std::uint8_t, kStagingHeaderSize> staging_header(const IndexHeader& index) {
  std::array<std::uint8_t, kStagingHeaderSize> out{};
  std::memcpy(out.data(), kStagingMagic.data(), kMagicSize);
  // The version goes little-endian at bytes 6 and 7, right after the six-byte magic, and the index
  // image follows from byte 8.
  out[6] = static_cast<std::uint8_t>(kStagingVersion);
  out[7] = static_cast<std::uint8_t>(kStagingVersion >> 8);
  const auto image = index.encode();
  std::copy(image.begin(), image.end(), out.begin() + 8);
  return out;
}

std::array<std::uint8_t, kRecordHeadSize> record_head(const ByteRange& range) {
  std::array<std::uint8_t, kRecordHeadSize> head{};
  const std::span<std::uint8_t, kRecordHeadSize> s(head);
  store_le64(s.subspan<0, 8>(), range.offset);
  store_le64(s.subspan<8, 8>(), range.length);
  // The check covers only the offset and length, so a head torn by a crash fails it and ends
  // load's walk.
  store_le32(s.subspan<16, 4>(), crc32_block(0, head.data(), 16));
  return head;
}

}  // namespace

Staging::~Staging() = default;

bool Staging::load(IndexFile& index, Found& found) {
  crc32_init_table();
  found = Found::kNone;
  map_ = {};
  file_.reset(open_file(path_.c_str(), "rb"));
  if (!file_) {
    // No file means nothing to resume: success, with found left kNone.
    if (errno == ENOENT) return true;
    fail(errno);
    return false;
  }
  FileStatus st;
  if (!status_of(file_.get(), st)) {
    fail(errno);
    return false;
  }
  std::array<std::uint8_t, kStagingHeaderSize> header{};
  // Anything that is not a regular file, is too short, or was made for another index header counts
  // as kOther and is left unread; only a read error fails.
  if (!st.regular || std::fread(header.data(), 1, header.size(), file_.get()) != header.size() ||
      header != staging_header(index.header())) {
    if (std::ferror(file_.get())) {
      fail(errno != 0 ? errno : EIO);
      return false;
    }
    found = Found::kOther;
    file_.reset();
    return true;
  }
  const IndexHeader& h = index.header();
  std::uint64_t pos = kStagingHeaderSize;
  // Written to avoid underflow: a st.size below the head size ends the loop at once.
  while (st.size >= kRecordHeadSize && pos <= st.size - kRecordHeadSize) {
    std::array<std::uint8_t, kRecordHeadSize> head{};
    if (!seek_stream(file_.get(), pos) ||
        std::fread(head.data(), 1, head.size(), file_.get()) != head.size()) {
      fail(errno != 0 ? errno : EIO);
      return false;
    }
    const std::span<const std::uint8_t, kRecordHeadSize> s(head);
    const ByteRange range{load_le64(s.subspan<0, 8>()), load_le64(s.subspan<8, 8>())};
    // A head cut short or never finished ends what can be read back; the
    // next record goes in its place.
    if (load_le32(s.subspan<16, 4>()) != crc32_block(0, head.data(), 16) ||
        range.offset % h.block_size != 0 || range.offset > h.file_size ||
        range.length > h.file_size - range.offset) {
      break;
    }
    const std::uint64_t data_at = pos + kRecordHeadSize;
    // Only bytes actually on disk are mapped: a 4096-byte record whose data starts 1000 bytes
    // before the file's end maps just 1000.
    map_.add({range.offset, std::min(range.length, st.size - data_at)}, data_at);
    // Past the end of the file, where the record was meant to end: the next
    // one must go there, or this one's length would hide it.
    pos = data_at + range.length;
  }
  // end_ is where the walk stopped: a bad head's place, or the last record's intended end, which
  // may lie past the file's size.
  end_ = pos;
  if (!check_blocks(index)) return false;
  found = Found::kResumed;
  return true;
}

// Only whole blocks that match the index's CRCs are kept: the rest was cut
// short, never written, or damaged on disk.
bool Staging::check_blocks(IndexFile& index) {
  const IndexHeader& h = index.header();
  constexpr std::size_t kBuffer = std::size_t{1} << 20;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kBuffer]);
  if (buffer == nullptr) {
    fail(ENOMEM);
    return false;
  }
  std::vector<ByteRange> bad;
  for (const auto& [start, stretch] : map_.stretches()) {
    for (std::uint64_t b = start; b < stretch.end; b += h.block_size) {
      // The good copy's last block may be short, so a block ends at the smaller of a full block
      // and file_size.
      const std::uint64_t block_end = std::min(b + h.block_size, h.file_size);
      if (block_end > stretch.end) {
        // A block the stretch only partly holds is dropped with the rest of the stretch: with a
        // block size of 4096 and a stretch ending at 6000, the 1904 bytes from 4096 are removed.
        bad.push_back({b, stretch.end - b});
        break;
      }
      std::uint32_t crc = 0;
      for (std::uint64_t at = b; at < block_end;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block_end - at, kBuffer));
        // Reads in 1 MiB pieces so a large block needs no buffer of its own size.
        if (!read(stretch.data_at + (at - start), buffer.get(), n)) return false;
        crc = crc32_block(crc, buffer.get(), n);
        at += n;
      }
      std::uint32_t expected = 0;
      if (!index.crc(b / h.block_size, expected)) {
        fail(index.error());
        return false;
      }
      if (crc != expected) bad.push_back({b, block_end - b});
    }
  }
  // Removal waits until the walk ends, since remove changes the map being iterated.
  for (const ByteRange& r : bad) map_.remove(r);
  return true;
}

bool Staging::open_for_writing(const IndexHeader& header, bool resumed) {
  file_.reset(open_file(path_.c_str(), resumed ? "rb+" : "wb+"));
  if (!file_) {
    fail(errno);
    return false;
  }
  // Every write is positioned: a buffer would only be flushed at each seek.
  std::setvbuf(file_.get(), nullptr, _IONBF, 0);
  // A fresh file gets its header at offset 0 and its records right after; a resumed one keeps the
  // map and end_ from load.
  if (!resumed) {
    map_ = {};
    const auto image = staging_header(header);
    end_ = image.size();
    write(0, image);
  }
  // Write failures are reported only through error_, so success is read from there.
  return error_ == 0;
}

std::uint64_t Staging::reserve(const ByteRange& range) {
  const std::uint64_t at = end_;
  write(at, record_head(range));
  // end_ moves past the whole record at once, so a later reservation never overlaps this one while
  // its bytes are still arriving.
  end_ = at + kRecordHeadSize + range.length;
  return at + kRecordHeadSize;
}

void Staging::write(std::uint64_t at, std::span<const std::uint8_t> bytes) {
  // After the first failure every write is skipped, leaving error_ at that failure.
  if (error_ != 0 || !file_) return;
  if (!seek_stream(file_.get(), at) ||
      std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
    fail(errno != 0 ? errno : EIO);
  }
}

void Staging::sync() {
  if (error_ != 0 || !file_) return;
  if (std::fflush(file_.get()) != 0) {
    fail(errno);
    return;
  }
  // make_durable follows the flush so that what was written reaches the disk, as sync promises.
  if (const int err = make_durable(file_.get()); err != 0) fail(err);
}

bool Staging::read(std::uint64_t at, std::uint8_t* out, std::size_t n) {
  if (!file_) {
    fail(EBADF);
    return false;
  }
  // errno is cleared first so that a short read at the end of the file, which sets none, is
  // reported as EIO.
  errno = 0;
  if (!seek_stream(file_.get(), at) || std::fread(out, 1, n, file_.get()) != n) {
    fail(errno != 0 ? errno : EIO);
    return false;
  }
  return true;
}

// The file is closed before it is removed, and the map is emptied so nothing staged is read
// afterward.
void Staging::remove() {
  file_.reset();
  remove_file(path_.c_str());
  map_ = {};
}

}  // namespace tald
