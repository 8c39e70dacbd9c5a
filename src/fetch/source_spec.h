// A source as the command line names it: a path, or a URL.
#ifndef TALD_FETCH_SOURCE_SPEC_H_
#define TALD_FETCH_SOURCE_SPEC_H_

#include <memory>
#include <string>

#include "fetch/source.h"

namespace tald {

enum class Scheme { kPath, kFile, kHttp, kHttps };

struct SourceSpec {
  Scheme scheme = Scheme::kPath;
  std::string text;  // as given
  std::string path;  // of a path or a file:// URL, decoded
};

// Parses text. False, with why set, for a URL of a scheme tald-fetch does
// not speak or a file:// URL it cannot take (another host, a broken %-escape).
bool parse_source(const std::string& text, SourceSpec& spec, std::string& why);

// Where the index of a source is published: beside the good copy, its name
// with ".tald" appended (before a URL's query, which signs the request).
std::string index_name_for(const std::string& source);

// A source that reads spec's good copy; null, with why set, when this build
// cannot read that kind of source.
std::unique_ptr<RangeSource> open_source(const SourceSpec& spec, std::string& why);

}  // namespace tald

#endif  // TALD_FETCH_SOURCE_SPEC_H_
