// tald-tree -f on arbitrary tree patches, against a small tree in a folder
// of this process's own: beside the tree stands a folder that the tree
// reaches through two symlinks and a hard link. Whatever the patch holds,
// nothing outside the tree may change, not even the bits of what the tree
// shares with it; and a patch that breaks the format's rules must leave the
// tree itself as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "fuzz_support.h"
#include "tree/tree.h"

using namespace tald::fuzz;

namespace {

namespace fs = std::filesystem;

// Everything under root, links never followed: each path with its kind and
// bits, and a file's bytes or a link's target. Not the link count: a hard
// link's other name is the tree's to give a copy of its own.
std::map<std::string, std::string> picture_of(const std::string& root) {
  std::map<std::string, std::string> picture;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const std::string path = it->path().string();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) fail("an entry vanished while it was pictured");
    std::string& shown = picture[path.substr(root.size())];
    shown = std::to_string(st.st_mode) + " ";
    if (S_ISLNK(st.st_mode)) {
      shown += fs::read_symlink(it->path()).string();
    } else if (S_ISREG(st.st_mode)) {
      const auto bytes = read_bytes(path);
      shown.append(bytes.begin(), bytes.end());
    }
  }
  if (error) fail("a folder could not be pictured");
  return picture;
}

// Removes the tree whatever bits a patch gave its folders.
void remove_tree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(path.c_str(), 0700);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(path, error)) remove_tree(entry.path().string());
    if (::rmdir(path.c_str()) != 0) fail("the tree could not be removed");
  } else if (::unlink(path.c_str()) != 0) {
    fail("an entry of the tree could not be removed");
  }
}

void make_tree(const std::string& tree, const std::string& outside) {
  if (::mkdir(tree.c_str(), 0755) != 0 || ::mkdir((tree + "/d").c_str(), 0755) != 0) {
    fail("cannot make the tree");
  }
  write_bytes(tree + "/a", Bytes(reinterpret_cast<const std::uint8_t*>("0123456789"), 10));
  write_bytes(tree + "/d/f", Bytes(reinterpret_cast<const std::uint8_t*>("in d"), 4));
  if (::symlink("../outside", (tree + "/out").c_str()) != 0 ||
      ::symlink("../outside/secret", (tree + "/secret").c_str()) != 0 ||
      ::link((outside + "/linked").c_str(), (tree + "/linked").c_str()) != 0) {
    fail("cannot link the tree to the folder beside it");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string base = scratch_path("apply");
  static const std::string tree = base + "/tree";
  static const std::string outside = base + "/outside";
  static const std::string patch = base + "/tree.patch";
  static const auto outside_picture = [] {
    fs::create_directories(outside);
    const auto text = [](const char* s) {
      return Bytes(reinterpret_cast<const std::uint8_t*>(s), std::char_traits<char>::length(s));
    };
    write_bytes(outside + "/secret", text("secret"));
    write_bytes(outside + "/linked", text("shared with the tree"));
    ::chmod((outside + "/secret").c_str(), 0600);
    return picture_of(outside);
  }();
  remove_tree(tree);
  make_tree(tree, outside);
  const Bytes bytes(data, size);
  write_bytes(patch, bytes);
  const auto tree_before = picture_of(tree);

  int result;
  {
    Quiet quiet;
    result = tald::apply_tree_patch_file(tree.c_str(), patch.c_str());
  }
  check(result == 0 || result == -1, "result is neither 0 nor -1", static_cast<unsigned>(result));
  check(picture_of(outside) == outside_picture, "the folder beside the tree changed");
  std::size_t names = 0;
  for (const auto& entry : fs::directory_iterator(base)) {
    ++names;
    const std::string name = entry.path().filename().string();
    check(name == "tree" || name == "outside" || name == "tree.patch",
          "something appeared beside the tree");
  }
  check(names == 3, "something beside the tree went missing", names);
  check(read_bytes(patch) == std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
        "the patch changed");
  if (read_tree_patch(bytes).fault != TreeFault::kNone) {
    check(result == -1, "a patch that breaks the rules was applied");
    check(picture_of(tree) == tree_before, "a patch that breaks the rules changed the tree");
  }
  return 0;
}
