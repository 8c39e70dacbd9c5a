#include "tree/tree_messages.h"

#include "common/messages.h"

namespace tald::msg {

void skipped_entry(const char* path) { say("Skipped (not a file, directory or link): %s\n", path); }

void trees_identical() { say("The trees are identical, no patch created.\n"); }

}  // namespace tald::msg
