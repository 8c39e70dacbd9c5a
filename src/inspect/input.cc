/*
 * Reads a file's magic to learn which tald format it holds, then reads the rest of that format's
 * header, and afterwards serves the body through read and skip. Every byte read or passed over
 * advances position_, and skip uses it to tell how much of a regular file remains. skip seeks when
 * open learned the size, and otherwise reads through a scratch buffer allocated on first use.
 */
#include "inspect/input.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "checksum/checksum_file.h"
#include "common/messages.h"
#include "inspect/format.h"
#include "inspect/messages.h"
#include "patch/patch.h"
#include "tree/tree_format.h"

namespace tald::inspect {

namespace {

// 64 KiB is the largest piece skip reads at once when it cannot seek.
constexpr std::size_t kScratchSize = std::size_t{64} << 10;

const char* kind_name(Kind kind) {
  if (kind == Kind::kIndex) return "index";
  // In messages, tree checksum files are also called "checksum" and tree patches "patch".
  return kind == Kind::kChecksum || kind == Kind::kTreeChecksum ? "checksum" : "patch";
}

bool is_magic(std::span<const std::uint8_t, kMagicSize> magic, const Magic& m) {
  return std::equal(m.begin(), m.end(), magic.begin());
}

std::optional<Kind> tree_kind(std::span<const std::uint8_t, kMagicSize> magic) {
  if (is_magic(magic, kTreeChecksumMagic) || is_magic(magic, kTreeChecksumModesMagic)) {
    return Kind::kTreeChecksum;
  }
  if (is_magic(magic, kTreePatchMagic)) return Kind::kTreePatch;
  return std::nullopt;
}

}  // namespace

Input::Opened Input::open(const char* path) {
  in_ = InputFile::open(path);
  if (!in_) {
    tald::msg::cant_read(path, errno);
    return Opened::kFailed;
  }
  FileStatus st;
  // A regular file of size 0 may yet have contents (/proc): it is read.
  if (in_.status(st) && st.regular && st.size > 0) size_ = st.size;

  std::uint8_t bytes[kMaxHeaderSize] = {};
  std::size_t got = read(bytes, kMagicSize);
  if (error() != 0) {
    report_error();
    return Opened::kFailed;
  }
  // Fewer bytes than a magic cannot be any known file, so this is kUnknown rather than a header
  // cut short.
  if (got < kMagicSize) return Opened::kUnknown;
  const auto magic = std::span(bytes).first<kMagicSize>();
  const auto identity = identify(magic);
  const auto tree = tree_kind(magic);
  const bool index = is_magic(magic, kIndexMagic);
  if (!identity && !tree && !index) return Opened::kUnknown;
  if (index) {
    kind_ = Kind::kIndex;
    std::copy(bytes, bytes + kMagicSize, index_header_.begin());
    // got includes the magic, so the message names the absolute byte at which the file ended.
    got += read(index_header_.data() + kMagicSize, kIndexHeaderSize - kMagicSize);
    if (error() != 0) {
      report_error();
      return Opened::kFailed;
    }
    if (got < kIndexHeaderSize) {
      msg::invalid_file("index",
                        "ends inside the header, at byte " + grouped(got) + " of " +
                            grouped(kIndexHeaderSize),
                        path);
      return Opened::kFailed;
    }
    return Opened::kOk;
  }
  if (tree) {
    kind_ = *tree;
  } else {
    kind_ = identity->kind == FileKind::kChecksum ? Kind::kChecksum : Kind::kPatch;
  }
  // A checksum file's or patch's header size depends on its kind and form, while a tree's is
  // fixed.
  const std::size_t size = tree ? kTreeHeaderSize : header_size(identity->kind, identity->form);
  got += read(bytes + kMagicSize, size - kMagicSize);
  if (error() != 0) {
    report_error();
    return Opened::kFailed;
  }
  if (got < size) {
    msg::invalid_file(kind_name(kind_),
                      "ends inside the header, at byte " + grouped(got) + " of " + grouped(size),
                      path);
    return Opened::kFailed;
  }
  if (tree) {
    // The tree header holds a little-endian block size at bytes 6 to 9 and the declared entry
    // count at bytes 10 to 17.
    tree_header_ = {load_le32(std::span(bytes).subspan<6, 4>()),
                    load_le64(std::span(bytes).subspan<10, 8>()),
                    kind_ == Kind::kTreePatch || is_magic(magic, kTreeChecksumModesMagic)};
  } else {
    header_ = FileHeader::decode(*identity, {bytes, size});
  }
  // An index never reaches this check, since its fields are explained by inspect_index instead.
  if ((tree ? tree_header_.block_size : header_.block_size) == 0) {
    msg::invalid_file(kind_name(kind_), "block size 0", path);
    return Opened::kFailed;
  }
  return Opened::kOk;
}

std::optional<std::uint64_t> Input::rest_size() const {
  if (!size_) return std::nullopt;
  const std::uint64_t header = kind_ == Kind::kIndex ? kIndexHeaderSize
                               : is_tree(kind_)     ? kTreeHeaderSize
                                                    : header_.size();
  // The result is clamped at 0. A known size of 1000 with a 40-byte header gives 960, and a size
  // below the header gives 0.
  return *size_ - std::min<std::uint64_t>(*size_, header);
}

std::size_t Input::read(void* buf, std::size_t n) {
  const std::size_t got = in_.read(buf, n);
  position_ += got;
  return got;
}

std::uint64_t Input::skip(std::uint64_t n) {
  if (size_) {
    // Never goes past the known end: at position 900 of a 1000-byte file, skip(UINT64_MAX) passes
    // 100.
    const std::uint64_t skipped = std::min(n, *size_ - std::min(*size_, position_));
    // On a failed seek nothing counts as passed and position_ stays where it was.
    if (!in_.seek(position_ + skipped)) return 0;
    position_ += skipped;
    return skipped;
  }
  if (scratch_ == nullptr) {
    scratch_.reset(new (std::nothrow) std::uint8_t[kScratchSize]);
    if (scratch_ == nullptr) {
      // This is recorded in error_, which error() reports ahead of the file's own errno.
      error_ = ENOMEM;
      return 0;
    }
  }
  std::uint64_t skipped = 0;
  while (skipped < n) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kScratchSize, n - skipped));
    const std::size_t got = read(scratch_.get(), want);
    skipped += got;
    // A short read means the end of the file or a failure, and error() tells which.
    if (got < want) break;
  }
  return skipped;
}

// EIO is used when no errno was recorded, so the message always names a reason.
void Input::report_error() const { tald::msg::cant_read(path(), error() != 0 ? error() : EIO); }

}  // namespace tald::inspect
