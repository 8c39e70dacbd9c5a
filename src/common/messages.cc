/*
 * Formats each of tald's standard-error messages through say(), which first erases any progress
 * line so that the message starts at the left edge of a clean line. The messages about a file pair
 * a path with an errno, which reason() turns into text, including the file-changed marker.
 */
#include "common/messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/progress.h"

namespace tald::msg {

// Every message goes out whole, in one write, with no progress line in its
// way.
void say(const char* format, ...) {
  Progress::erase_current();
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

// kFileChanged is negative, not an errno, so it gets its own text instead of strerror's.
const char* reason(int errnum) {
  return errnum == kFileChanged ? "File changed while it was read" : std::strerror(errnum);
}

// The built text goes in as the argument of "%s", so a '%' in the path is printed as it is.
void cant_read(const char* path, int errnum) { say("%s", cant_read_text(path, errnum).c_str()); }

std::string cant_read_text(const char* path, int errnum) {
  const char* const format = "Can't read from file %s: %s\n";
  const char* const why = reason(errnum);
  // The first snprintf, given no buffer, only measures. The string then holds that many
  // characters, and the second call fills them, its terminating null landing on the one
  // std::string keeps past its end.
  std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, format, path, why)), '\0');
  std::snprintf(text.data(), text.size() + 1, format, path, why);
  return text;
}

void cant_reado(const char* path, int errnum) {
  say("Can't reado from file %s: %s\n", path, std::strerror(errnum));
}

void cant_write(const char* path, int errnum) {
  say("Can't write to file %s: %s\n", path, std::strerror(errnum));
}

void cant_open(const char* path, int errnum) {
  say("Can't open file %s: %s\n", path, std::strerror(errnum));
}

void cant_use_blocks(std::uint32_t block_size, int errnum) {
  say("Can't use blocks of %u - %s\n", static_cast<unsigned>(block_size), std::strerror(errnum));
}

void same_file(const char* path) { say("Input and output are the same file: %s\n", path); }

void invalid_checksum_file(const char* path) { say("Invalid checksum file: %s\n", path); }

void invalid_patch_file(const char* path) { say("Invalid patch file: %s\n", path); }

void files_identical() { say("The files are identical, no patch created.\n"); }

void wrong_packet_size() { say("Error reading patch: wrong PatchPacket size\n"); }

void bad_packet_content() { say("Error reading patch: error in PatchPacket content\n"); }

void wrong_packet_count() { say("Error reading patch: wrong number of PatchPackets\n"); }

void patched_too_short(const char* path) { say("Patched file is too short: %s\n", path); }

void partly_repaired(const char* path) {
  say("File partly repaired, run -f again to finish: %s\n", path);
}

void first_inform_file_name() { say("First inform the file name\n"); }

void just_one_option() { say("Use just one option (-c, -p or -f).\n"); }

void invalid_option() { say("Invalid option.\n"); }

void file_name_too_long(const char* path) { say("File name too long: %s\n", path); }

// fallback is only printed here; the caller chooses the default and applies it.
void invalid_block_size(const char* text, std::uint32_t fallback) {
  say("Invalid block size (%s), using the default size (%u)\n", text,
      static_cast<unsigned>(fallback));
}

}  // namespace tald::msg
