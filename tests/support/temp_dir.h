// A fresh directory per test, removed with everything in it afterwards, and
// helpers for whole-file bytes.
#ifndef TALD_TESTS_SUPPORT_TEMP_DIR_H_
#define TALD_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>
#include <vector>

namespace tald::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& name) const { return root_ + "/" + name; }

 private:
  std::string root_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

// Names of the files in directory that an output's temporary file leaves
// when the run writing it is killed: "NAME.tald-XXXXXX".
std::vector<std::string> temp_files(const std::string& directory);

}  // namespace tald::testing

#endif  // TALD_TESTS_SUPPORT_TEMP_DIR_H_
