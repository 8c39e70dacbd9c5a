#include "tree/tree_format.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tald {
namespace {

TEST(TreeFormatTest, PathsRankComponentByComponent) {
  struct Case {
    std::string_view less, more;
  };
  const Case cases[] = {
      {"a", "a/b"},        // a directory before its contents
      {"a/b", "a b"},      // all of "a" before its sibling "a b"
      {"a/z", "a!"},       // '/' below every byte of a name
      {"a/b/c", "a/c"},    // deeper entries stay with their directory
      {"A", "a"},          // bytes, not letters
      {"z", "\xc3\xa9"},   // non-ASCII bytes rank as unsigned
      {"a\nb", "a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.less) + " < " + std::string(c.more));
    EXPECT_LT(compare_tree_paths(c.less, c.more), 0);
    EXPECT_GT(compare_tree_paths(c.more, c.less), 0);
    EXPECT_EQ(compare_tree_paths(c.less, c.less), 0);
  }
}

TEST(TreeFormatTest, OnlyRelativePathsWithinTheTreeAreValid) {
  for (const std::string_view good : {"a", "a/b", "a b/\nc", "...", "a/.b", "\xff"}) {
    EXPECT_TRUE(valid_tree_path(good)) << good;
  }
  using namespace std::string_view_literals;
  for (const std::string_view bad : {""sv, "/x"sv, "x/"sv, "a//b"sv, "."sv, ".."sv, "../x"sv,
                                     "a/../../x"sv, "a/./b"sv, "a/.."sv, "a\0b"sv}) {
    EXPECT_FALSE(valid_tree_path(bad)) << bad;
  }
}

}  // namespace
}  // namespace tald
