// Where tald-fetch reads the good copy: a source that answers for byte
// ranges of it. A path or a file:// URL reads them from a file; a server
// answers over a network, many ranges in flight, in any order between
// ranges, and its answers may come back short, late or wrong. The caller
// trusts none of it: what a source hands over is kept apart and checked
// against the index before it is used.
#ifndef TALD_FETCH_SOURCE_H_
#define TALD_FETCH_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tald {

// Bytes [offset, offset + length) of the good copy.
struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;

  std::uint64_t end() const { return offset + length; }
  bool operator==(const ByteRange&) const = default;
};

// Takes what a source brings, as it comes.
class RangeSink {
 public:
  virtual ~RangeSink() = default;

  // Bytes of ranges[index], the first of them `offset` bytes into the good
  // copy. Within one range they come in order, from its start, never
  // twice; the bytes of several ranges may come interleaved. False when the
  // caller can take no more (its staging file failed): the source then
  // stops at once.
  virtual bool take(std::size_t index, std::uint64_t offset,
                    std::span<const std::uint8_t> bytes) = 0;
};

enum class FetchStatus {
  kDone,      // every range came whole
  kFailed,    // the source gave up on some; error() says why
  kMismatch,  // the source holds another good copy than the index's; error() says how
  kChanged,   // the source's copy changed during the run; error() says how
  kStopped,   // the sink refused more
};

class RangeSource {
 public:
  virtual ~RangeSource() = default;

  // The source as the user named it, for messages.
  virtual const std::string& name() const = 0;

  // The gap between two ranges that costs less to fetch along with them
  // than to ask for apart: ranges closer than this are merged.
  virtual std::uint64_t merge_gap() const = 0;

  // Fetches ranges, sorted and apart, handing their bytes to sink. Retries
  // what it can itself; what it gives up on it leaves out, and says why in
  // error(). The good copy must be `good_size` bytes, as the index says.
  virtual FetchStatus fetch(std::span<const ByteRange> ranges, std::uint64_t good_size,
                            RangeSink& sink) = 0;

  // Why the last fetch did not come whole.
  virtual const std::string& error() const = 0;

  // Requests made so far: reads of a file, requests to a server.
  virtual std::uint64_t requests() const = 0;
};

}  // namespace tald

#endif  // TALD_FETCH_SOURCE_H_
