// Good copies on web servers: http:// and https:// URLs. Ranges are asked
// for one a request, several in flight; answers are checked before a byte
// of them is handed on (fetch/http_answer.h), failures retried with
// backoff. Builds without a transport (Windows, a cross build with no
// libcurl for its target) refuse such URLs with a reason.
#ifndef TALD_PLATFORM_HTTP_SOURCE_H_
#define TALD_PLATFORM_HTTP_SOURCE_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "fetch/source.h"
#include "fetch/source_address.h"

namespace tald {

// Two ranges closer than this are asked for as one: at 100 Mbit/s and 10 ms
// to the server, such a gap costs about what waiting for another answer
// does.
inline constexpr std::uint64_t kHttpMergeGap = std::uint64_t{128} << 10;

// A source for url; null, with why set, when this build reads none.
std::unique_ptr<RangeSource> open_http_source(const std::string& url,
                                              const TransportOptions& options, std::string& why);

// Takes the body of a whole file as it comes.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The body starts again from its first byte: a retry.
  virtual void restart() = 0;
  // False to stop the transfer, with why() saying why.
  virtual bool take(std::span<const std::uint8_t> bytes) = 0;
  virtual std::string why() const = 0;
  // Whether every byte it wanted came.
  virtual bool whole() const = 0;
};

// GETs url whole into sink, retrying as a source does. False, with why
// set, when it did not come whole.
bool http_get(const std::string& url, const TransportOptions& options, BodySink& sink,
              std::string& why);

}  // namespace tald

#endif  // TALD_PLATFORM_HTTP_SOURCE_H_
