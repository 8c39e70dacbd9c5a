// Every message tald-inspect prints on standard error, in the wording of
// tald's own (common/messages.h, whose read failure it shares). Each writes
// one line.
#ifndef TALD_INSPECT_MESSAGES_H_
#define TALD_INSPECT_MESSAGES_H_

#include <cstdint>
#include <string>

namespace tald::inspect::msg {

void not_a_tald_file(const char* path);
void not_a_checksum_file(const char* path);
// kind: "checksum" or "patch"; reason says what is wrong with it.
void invalid_file(const char* kind, const std::string& reason, const char* path);
void block_sizes_differ(const char* old_path, const char* new_path, std::uint32_t old_size,
                        std::uint32_t new_size);
// One of the two checksum files is a tree's, the other a file's.
void tree_and_file(const char* old_path, const char* new_path, bool old_is_tree);
void cant_write_output(int errnum);

// Command line; each is followed by try_help().
void invalid_option(const char* text);
void invalid_width(const char* text);
void missing_width();
void wrong_file_count();
void try_help();

}  // namespace tald::inspect::msg

#endif  // TALD_INSPECT_MESSAGES_H_
