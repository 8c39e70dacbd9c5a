// A SHA-256 kept on a second core: each run of bytes is handed over and
// hashed there while the caller checksums the same bytes, then waited for
// before those bytes go.
#ifndef TALD_INDEX_BACKGROUND_DIGEST_H_
#define TALD_INDEX_BACKGROUND_DIGEST_H_

#include <cstdint>
#include <span>

#include "common/worker.h"
#include "platform/sha256.h"

namespace tald {

class BackgroundDigest {
 public:
  BackgroundDigest() { worker_.start(); }

  // The digest; touch it only between wait() and the next post().
  Sha256& sha() { return sha_; }

  // Hashes bytes, or `zeros` zero bytes, on the worker.
  void post(std::span<const std::uint8_t> bytes, std::uint64_t zeros) {
    bytes_ = bytes;
    zeros_ = zeros;
    worker_.post(run, this);
  }

  void wait() { worker_.wait(); }

 private:
  static void run(void* self) {
    auto* d = static_cast<BackgroundDigest*>(self);
    if (d->zeros_ > 0) {
      d->sha_.update_zeros(d->zeros_);
    } else {
      d->sha_.update(d->bytes_);
    }
  }

  Sha256 sha_;
  std::span<const std::uint8_t> bytes_;
  std::uint64_t zeros_ = 0;
  // Last, so that it ends, waiting for its job, before the rest goes.
  Worker worker_;
};

}  // namespace tald

#endif  // TALD_INDEX_BACKGROUND_DIGEST_H_
