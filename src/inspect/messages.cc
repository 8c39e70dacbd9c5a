#include "inspect/messages.h"

#include <cstdio>
#include <cstring>

#include "inspect/format.h"
#include "inspect/options.h"

namespace tald::inspect::msg {

void not_a_tald_file(const char* path) {
  std::fprintf(stderr, "Not a checksum file or patch: %s\n", path);
}

void not_a_checksum_file(const char* path) {
  std::fprintf(stderr, "Not a checksum file: %s\n", path);
}

void invalid_file(const char* kind, const std::string& reason, const char* path) {
  std::fprintf(stderr, "Invalid %s file (%s): %s\n", kind, reason.c_str(), path);
}

void block_sizes_differ(const char* old_path, const char* new_path, std::uint32_t old_size,
                        std::uint32_t new_size) {
  std::fprintf(stderr, "Can't compare %s with %s: block sizes differ (%s and %s)\n", old_path,
               new_path, grouped(old_size).c_str(), grouped(new_size).c_str());
}

void tree_and_file(const char* old_path, const char* new_path, bool old_is_tree) {
  std::fprintf(stderr, "Can't compare %s with %s: %s\n", old_path, new_path,
               old_is_tree ? "the first is a tree's checksum file, the second a file's"
                           : "the first is a file's checksum file, the second a tree's");
}

void cant_write_output(int errnum) {
  std::fprintf(stderr, "Can't write to standard output: %s\n", std::strerror(errnum));
}

void invalid_option(const char* text) { std::fprintf(stderr, "Invalid option: %s\n", text); }

void invalid_width(const char* text) {
  std::fprintf(stderr, "Invalid width (%s): give a number of cells from 1 to %s\n", text,
               grouped(kMaxWidth).c_str());
}

void missing_width() { std::fputs("Option --width needs a number of cells\n", stderr); }

void wrong_file_count() {
  std::fputs("Give one file to inspect, or two checksum files to compare\n", stderr);
}

void try_help() { std::fputs("Try 'tald-inspect --help' for more information.\n", stderr); }

}  // namespace tald::inspect::msg
