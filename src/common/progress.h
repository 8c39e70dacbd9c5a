// A line on standard error that shows how far a long action has come, for a
// person at a terminal: the action, the file, the bytes done (of the total,
// when known, with the percentage) and the rate. It appears only when
// standard error is a terminal and the action has run for a second, is
// redrawn at most four times a second, and is erased before tald prints
// anything else or ends, so that what stays on the screen is exactly what
// tald prints without it. It never wraps: it fits the terminal's width.
#ifndef TALD_COMMON_PROGRESS_H_
#define TALD_COMMON_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tald {

// What a progress line says, each number formatted ("512.0 MiB", "50%",
// "300.0 MiB/s"). total and percent are empty when the total is unknown,
// and patch is empty but for -p.
struct ProgressText {
  std::string_view action;
  std::string_view file;
  std::string done;
  std::string total;
  std::string percent;
  std::string rate;
  std::string patch;
  std::string_view program = "tald";
};

// A count of bytes for a person: "512.0 MiB", "100 B".
std::string human(double bytes);

// The line for a terminal `columns` wide, one column short of it: a line
// that reaches the last column wraps on some terminals. What does not fit
// goes in this order: the middle of the file's name (down to a few
// characters), the total, the rate, the patch size, then the bytes done
// where a percentage stays.
std::string progress_line(const ProgressText& text, std::size_t columns);

class Progress {
 public:
  // action is the option ("-c"); total the bytes the action goes through,
  // when known. Both strings must outlive the object.
  Progress(const char* action, const char* file, std::optional<std::uint64_t> total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The program the line names; "tald" unless set. program must outlive
  // every Progress.
  static void set_program(const char* program);

  // Bytes done so far, counted from the base. Cheap enough for every window
  // or packet: the clock is read at most once per megabyte of progress.
  void update(std::uint64_t done) {
    done += base_;
    if (enabled_ && done - checked_at_ >= kCheckEvery) refresh(done);
  }

  // Where update()'s counts start from: the bytes of the files already done
  // when one action goes through many.
  void set_base(std::uint64_t base) { base_ = base; }

  // Bytes of good data the patch holds so far, shown by -p.
  void set_patch_bytes(std::uint64_t bytes) {
    patch_bytes_ = bytes;
    show_patch_ = true;
  }

  // Erases the line shown now, if any: every message does this first.
  static void erase_current();

 private:
  static constexpr std::uint64_t kCheckEvery = std::uint64_t{1} << 20;

  void refresh(std::uint64_t done);
  void erase();

  const char* action_;
  const char* file_;
  std::optional<std::uint64_t> total_;
  bool enabled_;
  std::uint64_t checked_at_ = 0;
  std::uint64_t base_ = 0;
  std::uint64_t patch_bytes_ = 0;
  bool show_patch_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point drawn_at_;
  bool shown_ = false;
  std::size_t drawn_length_ = 0;  // of the line on the screen
  std::string eraser_;            // "\r", spaces over that line, "\r"
};

}  // namespace tald

#endif  // TALD_COMMON_PROGRESS_H_
