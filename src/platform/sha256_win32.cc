#include <windows.h>

#include "platform/sha256.h"
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>

namespace tald {

namespace {

// One provider for the process, opened at the first use and kept: opening
// one costs far more than a hash.
BCRYPT_ALG_HANDLE provider() {
  static const BCRYPT_ALG_HANDLE handle = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      h = nullptr;
    }
    return h;
  }();
  return handle;
}

BCRYPT_HASH_HANDLE create() {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (provider() == nullptr ||
      !BCRYPT_SUCCESS(BCryptCreateHash(provider(), &hash, nullptr, 0, nullptr, 0, 0))) {
    return nullptr;
  }
  return hash;
}

BCRYPT_HASH_HANDLE handle(void* state) { return static_cast<BCRYPT_HASH_HANDLE>(state); }

}  // namespace

Sha256::Sha256() { state_ = create(); }

Sha256::~Sha256() {
  if (state_ != nullptr) BCryptDestroyHash(handle(state_));
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (state_ == nullptr) return;
  // BCryptHashData takes a 32-bit length.
  while (!bytes.empty()) {
    const auto n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), ULONG{1} << 30));
    BCryptHashData(handle(state_), const_cast<PUCHAR>(bytes.data()), n, 0);
    bytes = bytes.subspan(n);
  }
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  if (state_ == nullptr) return digest;
  BCryptFinishHash(handle(state_), digest.data(), static_cast<ULONG>(digest.size()), 0);
  restart();
  return digest;
}

// A finished hash object cannot be used again: a new one takes its place.
void Sha256::restart() {
  if (state_ == nullptr) return;
  BCryptDestroyHash(handle(state_));
  state_ = create();
}

bool Sha256::copy_from(const Sha256& other) {
  if (state_ == nullptr || other.state_ == nullptr) return false;
  BCRYPT_HASH_HANDLE copy = nullptr;
  if (!BCRYPT_SUCCESS(BCryptDuplicateHash(handle(other.state_), &copy, nullptr, 0, 0))) {
    return false;
  }
  BCryptDestroyHash(handle(state_));
  state_ = copy;
  return true;
}

}  // namespace tald
