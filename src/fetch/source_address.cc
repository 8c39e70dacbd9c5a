#include "fetch/source_address.h"

#include <cctype>

#include "fetch/file_source.h"
#include "platform/http_source.h"

namespace tald {

namespace {

bool starts_with_nocase(const std::string& text, const char* prefix) {
  std::size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) !=
                                static_cast<unsigned char>(prefix[i])) {
      return false;
    }
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A URL's path with its %-escapes decoded; false for a broken escape or one
// that would put a zero byte into a file name.
bool decode_path(const std::string& text, std::string& path) {
  path.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      path += text[i];
      continue;
    }
    // Two characters must follow the '%': in "a%4", i is 1 and i + 2 equals the size, so the
    // escape is refused.
    if (i + 2 >= text.size()) return false;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
    // "%41" gives hi 4 and lo 1, the byte 0x41; i then skips both hex digits.
    path += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return true;
}

bool parse_file_url(const std::string& text, SourceAddress& address, std::string& why) {
  // file://HOST/PATH, where HOST is empty or localhost.
  std::string rest = text.substr(7);
  const std::size_t slash = rest.find('/');
  const std::string host = slash == std::string::npos ? rest : rest.substr(0, slash);
  // The host is compared by length and folded prefix, so "LocalHost" passes but "localhostx" does
  // not.
  if (!host.empty() && !(host.size() == 9 && starts_with_nocase(host, "localhost"))) {
    why = "a file:// URL names a file on this machine (file:///path)";
    return false;
  }
  if (slash == std::string::npos) {
    why = "a file:// URL needs a path (file:///path)";
    return false;
  }
  // The path keeps its leading slash.
  rest = rest.substr(slash);
  // A URL's query and fragment are no part of a file's name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (!decode_path(rest, address.path)) {
    why = "broken %-escape in the URL";
    return false;
  }
#ifdef _WIN32
  // file:///C:/dir/file names C:/dir/file.
  if (address.path.size() >= 3 && address.path[0] == '/' &&
      std::isalpha(static_cast<unsigned char>(address.path[1])) && address.path[2] == ':') {
    address.path.erase(0, 1);
  }
#endif
  address.scheme = Scheme::kFile;
  return true;
}

}  // namespace

bool parse_source(const std::string& text, SourceAddress& address, std::string& why) {
  address = {};
  address.text = text;
  if (starts_with_nocase(text, "file://")) return parse_file_url(text, address, why);
  if (starts_with_nocase(text, "http://")) {
    address.scheme = Scheme::kHttp;
    return true;
  }
  if (starts_with_nocase(text, "https://")) {
    address.scheme = Scheme::kHttps;
    return true;
  }
  // Any other scheme://: a URL, not a file name with "://" in it.
  const std::size_t colon = text.find("://");
  if (colon != std::string::npos && colon > 0) {
    bool scheme = std::isalpha(static_cast<unsigned char>(text[0])) != 0;
    for (std::size_t i = 1; i < colon && scheme; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      scheme = std::isalnum(c) != 0 || c == '+' || c == '-' || c == '.';
    }
    if (scheme) {
      why = "unsupported scheme " + text.substr(0, colon) + "://";
      return false;
    }
  }
  address.path = text;
  return true;
}

std::string index_name_for(const std::string& source) {
  SourceAddress address;
  std::string why;
  if (parse_source(source, address, why) && address.scheme != Scheme::kPath) {
    const std::size_t end = source.find_first_of("?#", source.find("://") + 3);
    if (end != std::string::npos) return source.substr(0, end) + ".tald" + source.substr(end);
  }
  return source + ".tald";
}

std::unique_ptr<RangeSource> open_source(const SourceAddress& address,
                                         const TransportOptions& options, std::string& why) {
  switch (address.scheme) {
    case Scheme::kPath:
    case Scheme::kFile:
      // The file source gets both the text as given and the decoded path.
      return std::make_unique<FileSource>(address.text, address.path);
    case Scheme::kHttp:
    case Scheme::kHttps:
      break;
  }
  // http and https go to open_http_source, which may return null with why set.
  return open_http_source(address.text, options, why);
}

}  // namespace tald
