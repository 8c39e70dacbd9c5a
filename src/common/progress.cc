#include "common/progress.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/interrupt.h"
#include "platform/terminal.h"

namespace tald {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kQuiet = std::chrono::seconds(1);          // before the first line
constexpr auto kRedraw = std::chrono::milliseconds(250);  // between two lines
constexpr std::size_t kNameWidth = 32;

Progress* g_current = nullptr;

// "512.0 MiB"
std::string human(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

// The end of a long name says more than its start.
std::string shortened(const char* name) {
  const std::size_t length = std::strlen(name);
  if (length <= kNameWidth) return name;
  return std::string("...").append(name + length - (kNameWidth - 3));
}

}  // namespace

Progress::Progress(const char* action, const char* file, std::optional<std::uint64_t> total)
    : action_(action),
      file_(file),
      total_(total),
      enabled_(is_terminal(stderr)),
      start_(Clock::now()),
      drawn_at_(start_) {
  if (enabled_) g_current = this;
}

Progress::~Progress() {
  erase();
  if (g_current == this) g_current = nullptr;
}

void Progress::erase_current() {
  if (g_current != nullptr) g_current->erase();
}

void Progress::refresh(std::uint64_t done) {
  checked_at_ = done;
  const auto now = Clock::now();
  if (now - start_ < kQuiet || (shown_ && now - drawn_at_ < kRedraw)) return;
  drawn_at_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  std::string line = "tald ";
  line.append(action_).append(" ").append(shortened(file_)).append(": ").append(human(done));
  if (total_ && *total_ > 0) {
    char percent[16];
    std::snprintf(percent, sizeof percent, " (%d%%)",
                  static_cast<int>(static_cast<double>(done) * 100 / static_cast<double>(*total_)));
    line.append(" of ").append(human(static_cast<double>(*total_))).append(percent);
  }
  line.append(", ").append(human(static_cast<double>(done) / seconds)).append("/s");
  if (show_patch_) line.append(", patch ").append(human(static_cast<double>(patch_bytes_)));

  // Spaces cover what is left of a longer line before.
  const std::size_t width = eraser_.size() > 2 ? eraser_.size() - 2 : 0;
  std::string frame(1, '\r');
  frame.append(line);
  if (line.size() < width) frame.append(width - line.size(), ' ');
  if (line.size() > width) {
    // The handler of an interrupt must never see a half-built eraser.
    set_interrupt_preamble(nullptr);
    eraser_.assign(1, '\r').append(line.size(), ' ').push_back('\r');
  }
  set_interrupt_preamble(eraser_.c_str());
  std::fwrite(frame.data(), 1, frame.size(), stderr);
  shown_ = true;
}

void Progress::erase() {
  if (!shown_) return;
  std::fwrite(eraser_.data(), 1, eraser_.size(), stderr);
  set_interrupt_preamble(nullptr);
  shown_ = false;
}

}  // namespace tald
