/*
 * Builds the names messages show for tree entries and prints tald-tree's own messages through say.
 * shown_top is computed once from the user's directory; shown_entry joins it to an escaped entry
 * path.
 */
#include "tree/tree_messages.h"

#include <cerrno>
#include <cstring>

#include "common/messages.h"
#include "platform/tree_walk.h"
#include "tree/printable.h"

namespace tald {

std::string shown_top(const char* dir) {
  std::string top = dir;
  // "DIR/" and "DIR" name their entries alike.
  while (top.size() > 1 && is_path_separator(top.back())) top.pop_back();
  // A lone separator, the root, becomes empty, so entries show as "/path" rather than "//path".
  if (top.size() == 1 && is_path_separator(top[0])) top.clear();
  return top;
}

std::string shown_entry(const std::string& top, std::string_view path) {
  // An empty path is the top itself; the root shows as "/".
  if (path.empty()) return top.empty() ? "/" : top;
  return top + "/" + printable(path);
}

}  // namespace tald

namespace tald::msg {

void skipped_entry(const char* path) { say("Skipped (not a file, directory or link): %s\n", path); }

void trees_identical() { say("The trees are identical, no patch created.\n"); }

void not_in_good_copy(const char* path) { say("Not in the good copy: %s\n", path); }

void cant_set_bits(const char* path, int errnum) {
  say("Can't set the permission bits of %s: %s\n", path, std::strerror(errnum));
}

void directory_moved(const char* path) {
  say("Can't write to file %s: %s\n", path, "Directory moved during the run");
}

void directory_in_the_way(const char* path) {
  // The reason is EISDIR's text, followed by what the user must do.
  say("Can't write to file %s: %s; move it away, then run -f again\n", path, std::strerror(EISDIR));
}

}  // namespace tald::msg
