// SHA-256 from the system's well-kept implementation (the CPU's SHA
// instructions where it has them), never one of our own: what proves that a
// repaired file is the good copy must not be a place for our bugs.
#ifndef TALD_PLATFORM_SHA256_H_
#define TALD_PLATFORM_SHA256_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tald {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
 public:
  // Ready for the first update(); check ok().
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False when the library could not be set up (no memory): every other
  // call is then a no-op and finish() gives all zeros.
  bool ok() const { return state_ != nullptr; }

  void update(std::span<const std::uint8_t> bytes);
  // `count` zero bytes, as a hole in a sparse file reads.
  void update_zeros(std::uint64_t count);

  // The digest of everything given since the start, or since restart(),
  // after which the object starts anew.
  Sha256Digest finish();
  void restart();

  // Takes the state of other, so that a run can later go on from where
  // other stood. False (no memory) leaves this one as it was.
  bool copy_from(const Sha256& other);

 private:
  void* state_ = nullptr;
};

}  // namespace tald

#endif  // TALD_PLATFORM_SHA256_H_
