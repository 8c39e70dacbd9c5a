#include "tree/tree_source.h"

#include <cerrno>

#include "common/messages.h"
#include "tree/tree_messages.h"

namespace tald {

bool TreeSource::open(const char* dir) {
  top_ = shown_top(dir);
  if (walk_.open(dir)) return true;
  failed_ = true;
  msg::cant_read(dir, errno);
  return false;
}

void TreeSource::exclude_output(const OutputFile& out, const char* name) {
  FileStatus st;
  if (out.status(st)) walk_.exclude(st.identity);
  if (status_of(name, st) && st.regular) walk_.exclude(st.identity);
}

bool TreeSource::fail(const std::string& path, int errnum) {
  failed_ = true;
  shown_ = shown_entry(top_, path);
  msg::cant_read(shown_.c_str(), errnum == kEntryChanged ? msg::kFileChanged : errnum);
  return false;
}

bool TreeSource::next(WalkEntry& entry) {
  if (failed_) return false;
  while (walk_.next(entry)) {
    path_ = entry.path;
    shown_ = shown_entry(top_, entry.path);
    if (entry.kind != WalkKind::kOther) return true;
    if (!quiet_) msg::skipped_entry(shown_.c_str());
  }
  if (walk_.error() != 0) fail(walk_.error_path(), walk_.error());
  return false;
}

InputFile TreeSource::open_file() {
  int error = 0;
  InputFile in = InputFile::adopt(walk_.open_file(error), shown_.c_str());
  if (!in) fail(path_, error);
  return in;
}

}  // namespace tald
