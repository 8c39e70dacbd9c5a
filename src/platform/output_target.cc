#include <cerrno>

#include "platform/durable.h"
#include "platform/output_target.h"

namespace tald {

const std::string& OutputTarget::pending_name() const {
  return temp_path_.empty() ? path_ : temp_path_;
}

int OutputTarget::close_stream(bool durable) {
  int err = 0;
  if (std::fflush(stream_) != 0) err = errno != 0 ? errno : EIO;
  if (err == 0 && std::ferror(stream_)) err = EIO;
  if (err == 0 && durable) err = make_durable(stream_);
  // fclose releases the stream even when it fails.
  if (std::fclose(stream_) != 0 && err == 0) err = errno != 0 ? errno : EIO;
  stream_ = nullptr;
  return err;
}

}  // namespace tald
