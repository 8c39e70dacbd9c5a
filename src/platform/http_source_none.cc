// Builds with no HTTP transport: Windows, and a cross build with no libcurl
// for its target.
#include "platform/http_source.h"

namespace tald {

namespace {

constexpr char kNone[] = "this build of tald-fetch reads no http:// or https:// sources";

}  // namespace

std::unique_ptr<RangeSource> open_http_source(const std::string&, const TransportOptions&,
                                              std::string& why) {
  why = kNone;
  return nullptr;
}

bool http_get(const std::string&, const TransportOptions&, BodySink&, std::string& why) {
  why = kNone;
  return false;
}

}  // namespace tald
