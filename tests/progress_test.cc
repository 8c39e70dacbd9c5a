// The progress line fits the terminal: what goes, and in which order, as the
// terminal narrows. tests/progress/check_progress.py draws it on a
// pseudo-terminal.
#include "common/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tald::testing {
namespace {

const std::string kLong = "/srv/backups/2024/servers/db-primary/full-disk-image-2024-06-30.img";

// -p of a regular good copy shows every part; -c of a pipe the fewest.
ProgressText p(std::string_view file) {
  return {"-p", file, "512.0 MiB", "1.0 GiB", "50%", "300.0 MiB/s", "12.0 MiB"};
}
ProgressText c(std::string_view file) {
  return {"-c", file, "512.0 MiB", "", "", "300.0 MiB/s", ""};
}

TEST(ProgressLineTest, FitsTheTerminal) {
  struct Case {
    std::size_t columns;
    ProgressText text;
    std::string line;
  };
  const Case cases[] = {
      {200, p(kLong),
       "tald -p /srv/backups/2024/servers/db-primary/full-disk-image-2024-06-30.img: 512.0 MiB "
       "of 1.0 GiB (50%), 300.0 MiB/s, patch 12.0 MiB"},
      {80, p("backup.img"),
       "tald -p backup.img: 512.0 MiB of 1.0 GiB (50%), 300.0 MiB/s, patch 12.0 MiB"},
      // The name is shortened in the middle, keeping more of its end; the
      // total goes first, then the rate, then the patch size and the bytes
      // done, which the percentage stands for.
      {80, p(kLong),
       "tald -p /srv/b...2024-06-30.img: 512.0 MiB (50%), 300.0 MiB/s, patch 12.0 MiB"},
      {60, p(kLong), "tald -p /srv...06-30.img: 512.0 MiB (50%), patch 12.0 MiB"},
      {60, p("backup.img"), "tald -p backup.img: 512.0 MiB (50%), patch 12.0 MiB"},
      {40, p(kLong), "tald -p /srv/ba...-2024-06-30.img: 50%"},
      {40, p("backup.img"), "tald -p backup.img: 512.0 MiB (50%)"},
      {20, p(kLong), "tald -p ...mg: 50%"},
      // Without a percentage the bytes done stay.
      {80, c(kLong),
       "tald -c /srv/backups/2...full-disk-image-2024-06-30.img: 512.0 MiB, 300.0 MiB/s"},
      {40, c(kLong), "tald -c /srv/...24-06-30.img: 512.0 MiB"},
      // Numbers wider than the room kept for them take it from the name.
      {80,
       {"-c", kLong, "1023.9 MiB", "", "", "1023.9 MiB/s", ""},
       "tald -c /srv/backups/2...ll-disk-image-2024-06-30.img: 1023.9 MiB, 1023.9 MiB/s"},
      // A name is cut between characters, never inside one: each byte is
      // counted as a column, which no character outgrows.
      {40, c("фотографии/отпуск-2024/море-и-горы.jpg"), "tald -c фо...горы.jpg: 512.0 MiB"},
      // A control character would move the cursor.
      {80, c("a\nb\r\x1b[2J"), "tald -c a?b??[2J: 512.0 MiB, 300.0 MiB/s"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.columns) + " columns, " + std::string(k.text.file));
    EXPECT_EQ(progress_line(k.text, k.columns), k.line);
  }
}

// At every width, one column to spare and no character cut in two; the name
// stays put while the numbers change.
TEST(ProgressLineTest, NeverWraps) {
  const std::string names[] = {"", "backup.img", kLong, "фотографии/отпуск-2024/море-и-горы.jpg",
                               "備份/全盤.img"};
  for (std::size_t columns = 1; columns <= 200; ++columns) {
    for (const std::string& name : names) {
      for (const ProgressText& text : {p(name), c(name)}) {
        SCOPED_TRACE(std::to_string(columns) + " columns, " + std::string(text.action) + " " +
                     name);
        const std::string line = progress_line(text, columns);
        EXPECT_LT(line.size(), columns);
        // A UTF-8 sequence complete: no lead byte without all its bytes.
        for (std::size_t i = 0; i < line.size();) {
          const auto lead = static_cast<unsigned char>(line[i]);
          const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
          ASSERT_TRUE(lead < 0x80 || lead >= 0xC0) << "a sequence cut at byte " << i;
          ASSERT_LE(i + length, line.size()) << "a sequence cut at the end";
          i += length;
        }
        ProgressText slower = text;
        slower.rate = "9.5 MiB/s";
        const std::string other = progress_line(slower, columns);
        EXPECT_EQ(other.substr(0, other.find(": ")), line.substr(0, line.find(": ")));
      }
    }
  }
}

// Another tool names itself, and its name counts against the width as
// tald's does.
TEST(ProgressLineTest, NamesTheProgram) {
  ProgressText text = c("Photos");
  text.program = "tald-tree";
  EXPECT_EQ(progress_line(text, 80), "tald-tree -c Photos: 512.0 MiB, 300.0 MiB/s");
  EXPECT_EQ(progress_line(text, 36), "tald-tree -c Photos: 512.0 MiB");
}

}  // namespace
}  // namespace tald::testing
