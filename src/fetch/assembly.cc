/*
 * Reads the content a repair will give by laying staged stretches over the file under repair, and
 * hashes ranges of it with two buffers: read() fills one while a Worker feeds the other to Sha256.
 * For a sparse file, hole lookups are cached in extent_, so that reads in order ask the system
 * once per data extent.
 */
#include "fetch/assembly.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <new>

#include "common/messages.h"
#include "common/worker.h"

namespace tald {

namespace {

constexpr std::size_t kBuffer = std::size_t{1} << 20;

struct HashJob {
  Sha256* sha;
  const std::uint8_t* data;
  std::size_t n;
  static void run(void* self) {
    auto* job = static_cast<HashJob*>(self);
    job->sha->update({job->data, job->n});
  }
};

}  // namespace

Assembly::Assembly(InputFile* file, std::uint64_t file_size, Staging& staging)
    : file_(file), file_size_(file_size), staging_(staging) {
  FileStatus st;
  sparse_ = file_ != nullptr && file_->status(st) && st.regular;
}

std::uint64_t Assembly::data_from(std::uint64_t at) {
  if (!sparse_) return at;
  // Asks again only when at lies before the last place asked or past the cached extent; otherwise
  // the cached extent still answers.
  if (asked_at_ == UINT64_MAX || at < asked_at_ || at >= extent_.end) {
    extent_ = next_data(file_->stream(), at, file_size_);
    asked_at_ = at;
  }
  return std::max(at, extent_.start);
}

bool Assembly::read(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
  const auto& stretches = staging_.map().stretches();
  while (n > 0) {
    // Only the last stretch starting at or before offset can cover it, and the next stretch bounds
    // how far the file may be read. With a stretch [4096, 8192), offset 0 and n 10000 read 4096
    // bytes from the file, then 4096 staged bytes, then the file from 8192.
    auto it = stretches.upper_bound(offset);
    const std::uint64_t next_staged = it == stretches.end() ? UINT64_MAX : it->first;
    if (it != stretches.begin()) {
      const auto& [start, s] = *std::prev(it);
      if (s.end > offset) {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, s.end - offset));
        if (!staging_.read(s.data_at + (offset - start), out, take)) {
          error_ = staging_.error();
          staging_failed_ = true;
          return false;
        }
        offset += take;
        out += take;
        n -= take;
        continue;
      }
    }
    if (file_ == nullptr || offset >= file_size_) {
      error_ = 0;
      return false;
    }
    auto take = static_cast<std::size_t>(
        std::min<std::uint64_t>({n, next_staged - offset, file_size_ - offset}));
    // A hole of a sparse image reads as zeros: it need not be read.
    if (const std::uint64_t data = data_from(offset); data > offset) {
      take = static_cast<std::size_t>(std::min<std::uint64_t>(take, data - offset));
      std::fill(out, out + take, std::uint8_t{0});
      offset += take;
      out += take;
      n -= take;
      continue;
    }
    // Keeps a read within the data extent, so that the next pass checks again for a hole.
    if (sparse_)
      take = static_cast<std::size_t>(std::min<std::uint64_t>(take, extent_.end - offset));
    if (!file_->seek(offset) || file_->read(out, take) != take) {
      // A short read that left no errno means the file ended early.
      error_ = file_->error() != 0 ? file_->error() : msg::kFileChanged;
      return false;
    }
    offset += take;
    out += take;
    n -= take;
  }
  return true;
}

bool Assembly::ensure_buffers() {
  for (auto& b : buffers_) {
    if (b == nullptr) b.reset(new (std::nothrow) std::uint8_t[kBuffer]);
    if (b == nullptr) {
      error_ = ENOMEM;
      return false;
    }
  }
  return true;
}

bool Assembly::hash(std::uint64_t from, std::uint64_t to, Sha256& sha, Progress& progress,
                    std::uint64_t& done) {
  if (!ensure_buffers()) return false;
  Worker worker;
  // One buffer is hashed while the other is read.
  if (to - from > kBuffer) worker.start();
  HashJob job{&sha, nullptr, 0};
  int which = 0;
  bool ok = true;
  while (from < to) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, kBuffer));
    std::uint8_t* buffer = buffers_[which].get();
    if (!read(from, buffer, n)) {
      ok = false;
      break;
    }
    // The previous job read the other buffer through the shared job; waiting first keeps both from
    // being overwritten while they are hashed.
    worker.wait();
    job = {&sha, buffer, n};
    worker.post(HashJob::run, &job);
    which ^= 1;
    from += n;
    done += n;
    progress.update(done);
  }
  // Returns only after the last job, which points at the stack job and the buffers, has finished,
  // and this holds after a failed read too.
  worker.wait();
  return ok;
}

}  // namespace tald
