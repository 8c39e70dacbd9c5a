// What tald-tree prints on standard error beyond tald's own messages
// (common/messages.h), in the same manner: one line each, with no progress
// line in its way.
#ifndef TALD_TREE_TREE_MESSAGES_H_
#define TALD_TREE_TREE_MESSAGES_H_

namespace tald::msg {

void skipped_entry(const char* path);
void trees_identical();
// A path the damaged tree has and the good one does not; left in place.
void not_in_good_copy(const char* path);

}  // namespace tald::msg

#endif  // TALD_TREE_TREE_MESSAGES_H_
