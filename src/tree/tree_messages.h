// The messages only tald-tree prints; the rest are tald's own
// (common/messages.h).
#ifndef TALD_TREE_TREE_MESSAGES_H_
#define TALD_TREE_TREE_MESSAGES_H_

namespace tald::msg {

void skipped_entry(const char* path);
void trees_identical();

}  // namespace tald::msg

#endif  // TALD_TREE_TREE_MESSAGES_H_
