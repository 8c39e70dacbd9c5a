// tald-publish: the index of a good copy, for tald-fetch to repair damaged
// copies from wherever the good one is served.
#ifndef TALD_PUBLISH_PUBLISH_H_
#define TALD_PUBLISH_PUBLISH_H_

#include <cstdint>

namespace tald {

struct PublishCommand {
  const char* good = nullptr;
  const char* index = nullptr;
  std::uint32_t block_size = 0;     // 0: the default
  std::uint64_t segment_bytes = 0;  // 0: the default
};

// Reads the good copy once and writes its index, whole or not at all; then
// prints the good copy's SHA-256 on standard output as sha256sum does.
// Returns 0, or 1 after a reported failure.
int publish_index(const PublishCommand& cmd);

}  // namespace tald

#endif  // TALD_PUBLISH_PUBLISH_H_
