// What tald-tree prints on standard error beyond tald's own messages
// (common/messages.h), in the same manner: one line each, with no progress
// line in its way.
#ifndef TALD_TREE_TREE_MESSAGES_H_
#define TALD_TREE_TREE_MESSAGES_H_

#include <string>
#include <string_view>

namespace tald {

// The tree's top as messages show it: as the user gave it, without
// trailing separators; empty for the root, whose entries show as "/path".
std::string shown_top(const char* dir);

// An entry as messages show it: the top, then the path, whose bytes come
// from the tree or the patch and so are escaped (tree/printable.h).
std::string shown_entry(const std::string& top, std::string_view path);

}  // namespace tald

namespace tald::msg {

void skipped_entry(const char* path);
void trees_identical();
// A path the damaged tree has and the good one does not; left in place.
void not_in_good_copy(const char* path);
// Data repaired, permission bits not set: someone else's file or directory.
void cant_set_bits(const char* path, int errnum);
// A directory where the good tree has a file or link: never removed, so
// the user must move it before a run can finish.
void directory_in_the_way(const char* path);
// A directory the run holds is no longer where it was in the tree.
void directory_moved(const char* path);

}  // namespace tald::msg

#endif  // TALD_TREE_TREE_MESSAGES_H_
