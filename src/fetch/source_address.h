// A source as the command line names it: a path, or a URL.
#ifndef TALD_FETCH_SOURCE_ADDRESS_H_
#define TALD_FETCH_SOURCE_ADDRESS_H_

#include <memory>
#include <string>

#include "fetch/source.h"

namespace tald {

enum class Scheme { kPath, kFile, kHttp, kHttps };

struct SourceAddress {
  Scheme scheme = Scheme::kPath;
  std::string text;  // as given
  std::string path;  // of a path or a file:// URL, decoded
};

// Parses text. False, with why set, for a URL of a scheme tald-fetch does
// not speak or a file:// URL it cannot take (another host, a broken %-escape).
bool parse_source(const std::string& text, SourceAddress& address, std::string& why);

// Where the index of a source is published: beside the good copy, its name
// with ".tald" appended (before a URL's query, which signs the request).
std::string index_name_for(const std::string& source);

// How sources reach servers.
struct TransportOptions {
  unsigned jobs = 4;     // requests in flight
  unsigned retries = 5;  // of a failed request, before the source is given up
  std::string cacert;    // certificates to trust instead of the system's
};

// A source that reads address's good copy; null, with why set, when this build
// cannot read that kind of source.
std::unique_ptr<RangeSource> open_source(const SourceAddress& address,
                                         const TransportOptions& options, std::string& why);

}  // namespace tald

#endif  // TALD_FETCH_SOURCE_ADDRESS_H_
