#include "common/progress.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "platform/interrupt.h"
#include "platform/terminal.h"

namespace tald {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kQuiet = std::chrono::seconds(1);          // before the first line
constexpr auto kRedraw = std::chrono::milliseconds(250);  // between two lines
// When the terminal cannot say.
constexpr std::size_t kAssumedColumns = 80;
// The columns a long name keeps before any other part goes.
constexpr std::size_t kShortestName = 16;
// Room is kept for numbers this wide ("999.9 MiB", "999.9 MiB/s", "100%"),
// so that the name, shortened to the rest, stays put while they change; one
// wider (1000.0 to 1023.9 of a unit) takes its room from the name.
constexpr std::size_t kWideBytes = 9;
constexpr std::size_t kWideRate = 11;
constexpr std::size_t kWidePercent = 4;

Progress* g_current = nullptr;
const char* g_program = "tald";

bool continues_utf8(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest start of text of at most n bytes that ends between two
// characters.
std::size_t cut_before(const std::string& text, std::size_t n) {
  if (n >= text.size()) return text.size();
  while (n > 0 && continues_utf8(text[n])) --n;
  return n;
}

// A name as the line shows it: a control character would move the cursor,
// so it shows as '?'. Its bytes bound its columns: UTF-8 takes at least as
// many bytes as columns, and a console that shows those bytes in another
// code page takes one column for each.
std::string printable(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return shown;
}

// name in at most width columns: whole, or its start and its end around
// "...", two thirds of them for the end, which holds the file's own name.
std::string fitted(const std::string& name, std::size_t width) {
  if (name.size() <= width) return name;
  if (width <= 3) return std::string(width, '.');
  const std::size_t head = cut_before(name, (width - 3) / 3);
  std::size_t tail = name.size() - (width - 3 - (width - 3) / 3);
  while (tail < name.size() && continues_utf8(name[tail])) ++tail;
  return name.substr(0, head) + "..." + name.substr(tail);
}

// The parts that may go, least useful first.
enum Dropped { kNothing, kTotal, kRate, kPatch, kDone };

std::string compose(const ProgressText& text, const std::string& name, int dropped) {
  std::string line(text.program);
  line.append(" ").append(text.action).append(" ").append(name).append(": ");
  const bool with_done = dropped < kDone || text.percent.empty();
  if (with_done) line += text.done;
  if (dropped < kTotal && !text.total.empty()) line.append(" of ").append(text.total);
  if (!text.percent.empty()) {
    if (with_done) {
      line.append(" (").append(text.percent).append(")");
    } else {
      line += text.percent;
    }
  }
  if (dropped < kRate) line.append(", ").append(text.rate);
  if (dropped < kPatch && !text.patch.empty()) line.append(", patch ").append(text.patch);
  return line;
}

std::string wide(const std::string& number, std::size_t width) {
  return number.empty() ? number : std::string(width, '0');
}

}  // namespace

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

std::string progress_line(const ProgressText& text, std::size_t columns) {
  const std::size_t room = columns > 0 ? columns - 1 : 0;
  const std::string name = printable(text.file);
  ProgressText layout = text;
  layout.done = wide(text.done, kWideBytes);
  layout.total = wide(text.total, kWideBytes);
  layout.percent = wide(text.percent, kWidePercent);
  layout.rate = wide(text.rate, kWideRate);
  layout.patch = wide(text.patch, kWideBytes);
  // The columns of all but the name.
  const auto others = [&](int dropped) { return compose(layout, "", dropped).size(); };
  int dropped = kNothing;
  while (dropped < kDone && others(dropped) + std::min(name.size(), kShortestName) > room) {
    ++dropped;
  }
  const std::size_t rest = std::max(others(dropped), compose(text, "", dropped).size());
  std::string line = compose(text, fitted(name, room > rest ? room - rest : 0), dropped);
  // A terminal narrower than the shortest layout gets its start.
  line.resize(cut_before(line, room));
  return line;
}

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

void Progress::set_program(const char* program) { g_program = program; }

void Progress::erase_current() {
  if (g_current != nullptr) g_current->erase();
}

void Progress::refresh(std::uint64_t done) {
  checked_at_ = done;
  const auto now = Clock::now();
  if (now - start_ < kQuiet || (shown_ && now - drawn_at_ < kRedraw)) return;
  drawn_at_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  ProgressText text;
  text.program = g_program;
  text.action = action_;
  text.file = file_;
  text.done = human(static_cast<double>(done));
  text.rate = human(static_cast<double>(done) / seconds) + "/s";
  if (total_ && *total_ > 0) {
    char percent[16];
    std::snprintf(percent, sizeof percent, "%d%%",
                  static_cast<int>(static_cast<double>(done) * 100 / static_cast<double>(*total_)));
    text.total = human(static_cast<double>(*total_));
    text.percent = percent;
  }
  if (show_patch_) text.patch = human(static_cast<double>(patch_bytes_));
  const unsigned columns = terminal_columns(stderr);
  const std::string line = progress_line(text, columns != 0 ? columns : kAssumedColumns);

  // Spaces cover what is left of a longer line before, and so does the
  // eraser until the new line is drawn.
  std::string frame(1, '\r');
  frame.append(line);
  if (line.size() < drawn_length_) frame.append(drawn_length_ - line.size(), ' ');
  const std::size_t cover = std::max(line.size(), drawn_length_);
  if (eraser_.size() != cover + 2) {
    // The handler of an interrupt must never see a half-built eraser.
    set_interrupt_preamble(nullptr);
    eraser_.assign(1, '\r').append(cover, ' ').push_back('\r');
  }
  set_interrupt_preamble(eraser_.c_str());
  std::fwrite(frame.data(), 1, frame.size(), stderr);
  drawn_length_ = line.size();
  shown_ = true;
}

void Progress::erase() {
  if (!shown_) return;
  std::fwrite(eraser_.data(), 1, eraser_.size(), stderr);
  set_interrupt_preamble(nullptr);
  drawn_length_ = 0;
  shown_ = false;
}

}  // namespace tald
