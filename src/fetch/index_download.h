// An index published on a web server, downloaded whole before the repair
// reads it: no longer than its own header says an index of that good copy
// is, whatever the server claims.
#ifndef TALD_FETCH_INDEX_DOWNLOAD_H_
#define TALD_FETCH_INDEX_DOWNLOAD_H_

#include <cstdio>
#include <string>

#include "fetch/source_address.h"

namespace tald {

// Writes the index at url into out, from its start. False, with why set,
// when it could not be had whole or is plainly no index.
bool download_index(const std::string& url, const TransportOptions& options, std::FILE* out,
                    std::string& why);

}  // namespace tald

#endif  // TALD_FETCH_INDEX_DOWNLOAD_H_
