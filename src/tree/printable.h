// Names from a tree, shown to a person on one line. A file name may hold
// any byte but '/' and NUL: shown raw, a control byte could set a
// terminal's title, clear it, or start a line that looks like one of the
// tools' own.
#ifndef TALD_TREE_PRINTABLE_H_
#define TALD_TREE_PRINTABLE_H_

#include <string>
#include <string_view>

namespace tald {

// text with every control byte and backslash as a C escape: "\n", "\t",
// "\\" or "\x1b".
std::string printable(std::string_view text);

}  // namespace tald

#endif  // TALD_TREE_PRINTABLE_H_
