#include "inspect/input.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "checksum/checksum_file.h"
#include "common/messages.h"
#include "inspect/format.h"
#include "inspect/messages.h"
#include "patch/patch.h"

namespace tald::inspect {

namespace {

constexpr std::size_t kScratchSize = std::size_t{64} << 10;

const char* kind_name(Kind kind) { return kind == Kind::kChecksum ? "checksum" : "patch"; }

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
  const auto identity =
      got == kMagicSize ? identify(std::span(bytes).first<kMagicSize>()) : std::nullopt;
  if (!identity) return Opened::kUnknown;
  kind_ = identity->kind == FileKind::kChecksum ? Kind::kChecksum : Kind::kPatch;
  const std::size_t size = header_size(identity->kind, identity->form);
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
  const FileHeader header = FileHeader::decode(*identity, {bytes, size});
  if (header.block_size == 0) {
    msg::invalid_file(kind_name(kind_), "block size 0", path);
    return Opened::kFailed;
  }
  header_ = header;
  return Opened::kOk;
}

std::optional<std::uint64_t> Input::rest_size() const {
  if (!size_) return std::nullopt;
  return *size_ - std::min<std::uint64_t>(*size_, header_.size());
}

std::size_t Input::read(void* buf, std::size_t n) {
  const std::size_t got = in_.read(buf, n);
  position_ += got;
  return got;
}

std::uint64_t Input::skip(std::uint64_t n) {
  if (size_) {
    const std::uint64_t skipped = std::min(n, *size_ - std::min(*size_, position_));
    if (!in_.seek(position_ + skipped)) return 0;
    position_ += skipped;
    return skipped;
  }
  if (scratch_ == nullptr) {
    scratch_.reset(new (std::nothrow) std::uint8_t[kScratchSize]);
    if (scratch_ == nullptr) {
      error_ = ENOMEM;
      return 0;
    }
  }
  std::uint64_t skipped = 0;
  while (skipped < n) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kScratchSize, n - skipped));
    const std::size_t got = read(scratch_.get(), want);
    skipped += got;
    if (got < want) break;
  }
  return skipped;
}

void Input::report_error() const { tald::msg::cant_read(path(), error() != 0 ? error() : EIO); }

}  // namespace tald::inspect
