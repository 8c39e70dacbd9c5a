#include "platform/tree_walk.h"

#include <algorithm>
#include <cerrno>

namespace tald {

void TreeWalk::exclude(const FileIdentity& identity) { excluded_.push_back(identity); }

bool TreeWalk::excluded(const FileIdentity& identity) const {
  return std::find(excluded_.begin(), excluded_.end(), identity) != excluded_.end();
}

bool TreeWalk::fail(const std::string& path, int errnum) {
  error_ = errnum != 0 ? errnum : EIO;
  error_path_ = path;
  return false;
}

}  // namespace tald
