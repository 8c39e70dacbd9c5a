// A good copy reachable as a file: a path (a mounted disk, a network share,
// a USB stick) or a file:// URL.
#ifndef TALD_FETCH_FILE_SOURCE_H_
#define TALD_FETCH_FILE_SOURCE_H_

#include <memory>
#include <string>

#include "common/file.h"
#include "fetch/source.h"

namespace tald {

class FileSource : public RangeSource {
 public:
  // name is the source as given, path the file it names.
  FileSource(std::string name, std::string path);

  const std::string& name() const override { return name_; }
  // A seek costs next to nothing; reading a gap costs its bytes.
  std::uint64_t merge_gap() const override { return 0; }
  FetchStatus fetch(std::span<const ByteRange> ranges, std::uint64_t good_size,
                    RangeSink& sink) override;
  const std::string& error() const override { return error_; }
  std::uint64_t requests() const override { return requests_; }

 private:
  FetchStatus fail(int errnum);

  std::string name_;
  std::string path_;
  InputFile file_;
  std::string error_;
  std::uint64_t requests_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

}  // namespace tald

#endif  // TALD_FETCH_FILE_SOURCE_H_
