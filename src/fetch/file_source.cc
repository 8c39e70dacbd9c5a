/*
 * Reads the requested byte ranges of a good copy from a local file and passes each chunk, in
 * order, to a RangeSink. The file and a 1 MiB buffer are set up on the first fetch and kept for
 * later ones. A failure stores a reason in error_ and returns kFailed, a size that disagrees with
 * the index returns kMismatch, and a sink that refuses data returns kStopped.
 */
#include "fetch/file_source.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "common/messages.h"

namespace tald {

namespace {

// Each read asks for at most one MiB.
constexpr std::size_t kBuffer = std::size_t{1} << 20;

}  // namespace

FileSource::FileSource(std::string name, std::string path)
    : name_(std::move(name)), path_(std::move(path)) {}

FetchStatus FileSource::fail(int errnum) {
  error_ = msg::reason(errnum);
  return FetchStatus::kFailed;
}

FetchStatus FileSource::fetch(std::span<const ByteRange> ranges, std::uint64_t good_size,
                              RangeSink& sink) {
  error_.clear();
  // The file is opened on the first fetch and then reused. A failed open leaves file_ closed, so
  // the next fetch tries again.
  if (!file_) {
    file_ = InputFile::open(path_.c_str());
    if (!file_) return fail(errno);
  }
  if (buffer_ == nullptr) {
    buffer_.reset(new (std::nothrow) std::uint8_t[kBuffer]);
    if (buffer_ == nullptr) return fail(ENOMEM);
  }
  // Checked at every fetch: the good copy may be replaced between two.
  FileStatus st;
  if (!file_.status(st)) return fail(errno);
  // The size is compared only when the status reports a regular file or a block device. Other
  // kinds of file are read without this check.
  if ((st.regular || st.block_device) && st.size != good_size) {
    error_ = "it is " + std::to_string(st.size) + " bytes long, the index says " +
             std::to_string(good_size);
    return FetchStatus::kMismatch;
  }
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const ByteRange& r = ranges[i];
    // Every range attempted counts as a request, even one that then fails.
    ++requests_;
    if (!file_.seek(r.offset)) return fail(file_.error());
    for (std::uint64_t done = 0; done < r.length;) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(r.length - done, kBuffer));
      const std::size_t got = file_.read(buffer_.get(), want);
      // What was read goes to the sink before the short-read check, so the sink gets every byte
      // that arrived.
      if (got > 0 && !sink.take(i, r.offset + done, {buffer_.get(), got})) {
        return FetchStatus::kStopped;
      }
      // A short read with no error code means the file ended early, and it is reported as
      // msg::kFileChanged.
      if (got < want) return fail(file_.error() != 0 ? file_.error() : msg::kFileChanged);
      done += got;
    }
  }
  return FetchStatus::kDone;
}

}  // namespace tald
