// tald-fetch: repairs a file from a published good copy (its index beside
// it), fetching only the blocks that differ, and writes nothing into the
// file until the whole repaired content is proven to hash to the good
// copy's SHA-256.
#ifndef TALD_FETCH_FETCH_H_
#define TALD_FETCH_FETCH_H_

#include <optional>
#include <string>
#include <vector>

#include "fetch/source_address.h"
#include "platform/sha256.h"

namespace tald {

enum class FetchMode {
  kRepair,
  kDryRun,  // reads the index and the file, reports what would be fetched
  kVerify,  // reads the index and the file only, says whether they match
};

struct FetchCommand {
  const char* file = nullptr;
  std::string source;  // empty: none (--dry-run and --verify with --index)
  std::string index;   // empty: the source's name with ".tald" appended
  std::vector<std::string> mirrors;
  std::optional<Sha256Digest> sha256;
  FetchMode mode = FetchMode::kRepair;
  TransportOptions transport;
};

// Exit statuses.
inline constexpr int kFetchOk = 0;
inline constexpr int kFetchMismatch = 1;  // verification failed; the file untouched
inline constexpr int kFetchUsage = 2;     // usage, or an index unreadable or invalid
inline constexpr int kFetchSource = 3;    // a source could not be read; staged data kept
inline constexpr int kFetchFile = 4;      // the file cannot be read or written

int run_fetch(const FetchCommand& cmd);

}  // namespace tald

#endif  // TALD_FETCH_FETCH_H_
