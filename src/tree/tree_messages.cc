#include "tree/tree_messages.h"

#include "common/messages.h"

namespace tald::msg {

void skipped_entry(const char* path) { say("Skipped (not a file, directory or link): %s\n", path); }

void trees_identical() { say("The trees are identical, no patch created.\n"); }

void not_in_good_copy(const char* path) { say("Not in the good copy: %s\n", path); }

}  // namespace tald::msg
