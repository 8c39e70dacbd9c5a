// Every message tald prints on standard error, in one place so that no
// action words the same failure two ways. Each writes one line.
#ifndef TALD_COMMON_MESSAGES_H_
#define TALD_COMMON_MESSAGES_H_

#include <cstdint>
#include <string>

namespace tald::msg {

// Writes one whole message, after erasing any progress line: for the
// messages of the other tools.
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...);

// Messages about a file take the file name and, where a system call failed,
// the errno it left.

// For cant_read in place of an errno: the input changed while it was read.
inline constexpr int kFileChanged = -1;
// The reason a message gives for errnum: the system's text, or that one.
const char* reason(int errnum);
void cant_read(const char* path, int errnum);
// The line cant_read writes, for a signal handler to write later.
std::string cant_read_text(const char* path, int errnum);
void cant_reado(const char* path, int errnum);  // the applier's open of the patch
void cant_write(const char* path, int errnum);
void cant_open(const char* path, int errnum);
void cant_use_blocks(std::uint32_t block_size, int errnum);
void same_file(const char* path);
void invalid_checksum_file(const char* path);
void invalid_patch_file(const char* path);
void files_identical();
void wrong_packet_size();
void bad_packet_content();
void wrong_packet_count();
void patched_too_short(const char* path);
// After a failure that left the file under repair partly written, which a
// rerun of the same repair gets past.
void partly_repaired(const char* path);

// Front end.
void first_inform_file_name();
void just_one_option();
void invalid_option();
void invalid_block_size(const char* text, std::uint32_t fallback);
void file_name_too_long(const char* path);

}  // namespace tald::msg

#endif  // TALD_COMMON_MESSAGES_H_
