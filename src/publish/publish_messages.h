// What tald-publish says on standard error, besides the messages it
// shares with tald.
#ifndef TALD_PUBLISH_PUBLISH_MESSAGES_H_
#define TALD_PUBLISH_PUBLISH_MESSAGES_H_

#include <cstdint>

namespace tald::publish_msg {

void try_help();
void invalid_option(const char* text);
void missing_number(const char* option);
void wrong_names();
void invalid_block_size(const char* text, std::uint32_t max);
void invalid_segment_size(const char* text, std::uint32_t block_size, std::uint64_t max);

}  // namespace tald::publish_msg

#endif  // TALD_PUBLISH_PUBLISH_MESSAGES_H_
