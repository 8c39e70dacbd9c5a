#include "common/messages.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace tald::msg {

namespace {

const char* reason(int errnum) {
  return errnum == kFileChanged ? "File changed while it was read" : std::strerror(errnum);
}

}  // namespace

void cant_read(const char* path, int errnum) {
  std::fputs(cant_read_text(path, errnum).c_str(), stderr);
}

std::string cant_read_text(const char* path, int errnum) {
  const char* const format = "Can't read from file %s: %s\n";
  const char* const why = reason(errnum);
  std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, format, path, why)), '\0');
  std::snprintf(text.data(), text.size() + 1, format, path, why);
  return text;
}

void cant_reado(const char* path, int errnum) {
  std::fprintf(stderr, "Can't reado from file %s: %s\n", path, std::strerror(errnum));
}

void cant_write(const char* path, int errnum) {
  std::fprintf(stderr, "Can't write to file %s: %s\n", path, std::strerror(errnum));
}

void cant_open(const char* path, int errnum) {
  std::fprintf(stderr, "Can't open file %s: %s\n", path, std::strerror(errnum));
}

void cant_use_blocks(std::uint32_t block_size, int errnum) {
  std::fprintf(stderr, "Can't use blocks of %u - %s\n", static_cast<unsigned>(block_size),
               std::strerror(errnum));
}

void same_file(const char* path) {
  std::fprintf(stderr, "Input and output are the same file: %s\n", path);
}

void too_large(const char* path) {
  std::fprintf(stderr, "File too large (4 GiB or more): %s\n", path);
}

void invalid_checksum_file(const char* path) {
  std::fprintf(stderr, "Invalid checksum file: %s\n", path);
}

void invalid_patch_file(const char* path) {
  std::fprintf(stderr, "Invalid patch file: %s\n", path);
}

void files_identical() { std::fputs("The files are identical, no patch created.\n", stderr); }

void wrong_packet_size() { std::fputs("Error reading patch: wrong PatchPacket size\n", stderr); }

void bad_packet_content() {
  std::fputs("Error reading patch: error in PatchPacket content\n", stderr);
}

void patched_too_short(const char* path) {
  std::fprintf(stderr, "Patched file is too short: %s\n", path);
}

void first_inform_file_name() { std::fputs("First inform the file name\n", stderr); }

void just_one_option() { std::fputs("Use just one option (-c, -p or -f).\n", stderr); }

void invalid_option() { std::fputs("Invalid option.\n", stderr); }

void file_name_too_long(const char* path) {
  std::fprintf(stderr, "File name too long: %s\n", path);
}

void invalid_block_size(const char* text, std::uint32_t fallback) {
  std::fprintf(stderr, "Invalid block size (%s), using the default size (%u)\n", text,
               static_cast<unsigned>(fallback));
}

}  // namespace tald::msg
