// The checksum file: a header (common/header.h), then the CRC-32 of every
// block of the file, four bytes each, in order.
#ifndef TALD_CHECKSUM_CHECKSUM_FILE_H_
#define TALD_CHECKSUM_CHECKSUM_FILE_H_

#include <cstdint>

#include "common/header.h"

namespace tald {

inline constexpr std::uint32_t DEFAULT_BLOCK_SIZE = 16384;

// Writes the checksum file of filename to checkfile with blocks of
// block_size bytes. Returns 0, or -1 after reporting the failure on stderr.
int create_checksum_file(const char* filename, const char* checkfile, std::uint32_t block_size);

}  // namespace tald

#endif  // TALD_CHECKSUM_CHECKSUM_FILE_H_
