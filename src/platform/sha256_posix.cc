#include <openssl/evp.h>

#include "platform/sha256.h"

namespace tald {

namespace {

EVP_MD_CTX* ctx(void* state) { return static_cast<EVP_MD_CTX*>(state); }

}  // namespace

Sha256::Sha256() {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  if (c != nullptr && EVP_DigestInit_ex(c, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(c);
    c = nullptr;
  }
  state_ = c;
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx(state_)); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (state_ != nullptr && !bytes.empty())
    EVP_DigestUpdate(ctx(state_), bytes.data(), bytes.size());
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  if (state_ == nullptr) return digest;
  unsigned length = 0;
  EVP_DigestFinal_ex(ctx(state_), digest.data(), &length);
  restart();
  return digest;
}

void Sha256::restart() {
  if (state_ != nullptr) EVP_DigestInit_ex(ctx(state_), EVP_sha256(), nullptr);
}

bool Sha256::copy_from(const Sha256& other) {
  if (state_ == nullptr || other.state_ == nullptr) return false;
  return EVP_MD_CTX_copy_ex(ctx(state_), ctx(other.state_)) == 1;
}

}  // namespace tald
