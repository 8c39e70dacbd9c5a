// What tald-fetch says: failures on standard error, in tald's style; the
// answer to what was asked (a summary, a plan, a verdict) on standard
// output.
#ifndef TALD_FETCH_FETCH_MESSAGES_H_
#define TALD_FETCH_FETCH_MESSAGES_H_

#include <cstdint>
#include <vector>

#include "fetch/source.h"
#include "platform/sha256.h"

namespace tald::fetch_msg {

void invalid_index(const char* index, const char* why);
void index_not_of_digest(const char* index, const Sha256Digest& has);
void bad_source(const char* source, const char* why);
void cant_read_source(const char* source, const char* why);
void source_mismatch(const char* source, const char* why);
void segments_mismatch(const char* source, std::uint64_t segments);
void not_a_file(const char* path);
void discarding_staging(const char* staging);
void sources_unreadable(const char* file, const char* staging);
void no_source_matched(const char* file);
void index_inconsistent(const char* index, const char* file);

// The command line's errors.
void try_help();
void invalid_option(const char* text);
void missing_value(const char* option);
void invalid_sha256(const char* text);
void two_modes();
void wrong_names();
void empty_mirror();
void invalid_number(const char* option, const char* text, unsigned min, unsigned max);
void empty_cacert();

// On standard output; false when it cannot be written (reported).
bool already_equal(const char* file);
bool verified(const char* file);
bool repaired(const char* file, std::uint64_t blocks, std::uint64_t bytes, std::uint64_t requests);
bool plan(const char* file, const char* source, const std::vector<ByteRange>& ranges,
          std::uint64_t blocks, std::uint64_t staged, std::uint64_t file_size,
          std::uint64_t good_size);
bool differs(const char* file, const std::vector<ByteRange>& ranges, std::uint64_t blocks,
             std::uint64_t file_size, std::uint64_t good_size);

}  // namespace tald::fetch_msg

#endif  // TALD_FETCH_FETCH_MESSAGES_H_
