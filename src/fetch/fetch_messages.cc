/*
 * Formats everything tald-fetch tells the user: failures and command-line errors go through
 * msg::say, and the results that answer the request go to standard output. Each output function
 * first clears any progress line, then flushes standard output and returns false, after reporting
 * it, when the write failed. plan and differs share a right-aligned table of byte ranges whose
 * columns widen to fit the longest number in them.
 */
#include "fetch/fetch_messages.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/messages.h"
#include "common/progress.h"
#include "index/index_format.h"
#include "inspect/format.h"

namespace tald::fetch_msg {

using inspect::count;
using inspect::grouped;
using msg::say;

namespace {

// Standard output, with no progress line in the way.
[[gnu::format(printf, 1, 2)]] bool print(const char* format, ...) {
  // The progress line is cleared first so the message does not land in the middle of it.
  Progress::erase_current();
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  return true;
}

// Flushing here makes a write error show up now, not at exit; ferror also catches a failure from
// an earlier printf that fflush alone would not report. errno may be 0 when the stream failed
// without setting it, so EIO is reported then.
bool flushed() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  say("Can't write to standard output: %s\n", std::strerror(errno != 0 ? errno : EIO));
  return false;
}

// Below 1024 this gives an exact count such as "512 bytes"; from 1024 on, human() gives its scaled
// form.
std::string bytes_text(std::uint64_t n) {
  return n < 1024 ? count(n, "byte", "bytes") : human(static_cast<double>(n));
}

void print_ranges(const std::vector<ByteRange>& ranges) {
  if (ranges.empty()) return;
  // The starting widths are the lengths of the header words "range", "start", "length" and "end",
  // so a column is never narrower than its title.
  std::size_t widths[4] = {5, 5, 6, 3};
  const auto widen = [&](std::size_t i, const std::string& text) {
    if (text.size() > widths[i]) widths[i] = text.size();
  };
  // Row numbers run from 1 to ranges.size(), so only the last one is measured for the first
  // column.
  widen(0, grouped(ranges.size()));
  for (const ByteRange& r : ranges) {
    widen(1, grouped(r.offset));
    widen(2, grouped(r.length));
    widen(3, grouped(r.end()));
  }
  const auto row = [&](const std::string& a, const std::string& b, const std::string& c,
                       const std::string& d) {
    std::string line;
    const std::string* cells[] = {&a, &b, &c, &d};
    for (std::size_t i = 0; i < 4; ++i) {
      if (i > 0) line += "  ";
      // Each cell is padded on the left to its column's width. Every width was taken as the
      // maximum over the same strings and the titles, so widths[i] - size never goes below zero.
      line.append(widths[i] - cells[i]->size(), ' ').append(*cells[i]);
    }
    line += '\n';
    std::fputs(line.c_str(), stdout);
  };
  row("range", "start", "length", "end");
  // Rows are numbered from 1, not 0.
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    row(grouped(i + 1), grouped(ranges[i].offset), grouped(ranges[i].length),
        grouped(ranges[i].end()));
  }
}

// Prints only when the sizes differ, for example a 1000-byte file against a 1024-byte good copy.
// Equal sizes print nothing.
void print_sizes(std::uint64_t file_size, std::uint64_t good_size) {
  if (file_size != good_size) {
    std::printf("Size: %s, the good copy %s\n", count(file_size, "byte", "bytes").c_str(),
                count(good_size, "byte", "bytes").c_str());
  }
}

}  // namespace

void try_help() { say("Try 'tald-fetch --help' for more information.\n"); }

void invalid_option(const char* text) { say("Invalid option: %s\n", text); }

void missing_value(const char* option) { say("Option %s needs a value\n", option); }

void invalid_sha256(const char* text) {
  say("Invalid SHA-256 (%s): give 64 hexadecimal digits\n", text);
}

void two_modes() { say("Use just one of --dry-run and --verify\n"); }

void wrong_names() { say("Give the file to repair and the source of the good copy\n"); }

void empty_mirror() { say("Invalid mirror: an empty name\n"); }

void invalid_number(const char* option, const char* text, unsigned min, unsigned max) {
  say("Invalid %s (%s): give a number from %u to %u\n", option, text, min, max);
}

void empty_cacert() { say("Invalid --cacert: an empty name\n"); }

// The reason goes in parentheses before the index's name.
void invalid_index(const char* index, const char* why) {
  say("Invalid index file (%s): %s\n", why, index);
}

void index_not_of_digest(const char* index, const Sha256Digest& has) {
  // A std::string is built from the hex text's data and size, so that %s gets a NUL-terminated
  // string.
  const auto hex = to_hex(has);
  const std::string digest(hex.data(), hex.size());
  say("The index %s is not of the good copy whose SHA-256 was given: it is of %s\n", index,
      digest.c_str());
}

void bad_source(const char* source, const char* why) {
  say("Can't use source %s: %s\n", source, why);
}

void cant_read_source(const char* source, const char* why) {
  say("Can't read from source %s: %s\n", source, why);
}

void source_mismatch(const char* source, const char* why) {
  say("Source %s is not the good copy of the index: %s\n", source, why);
}

void segments_mismatch(const char* source, std::uint64_t segments) {
  say("Source %s gave data that does not match the index (%s)\n", source,
      count(segments, "segment", "segments").c_str());
}

void not_a_file(const char* path) { say("Not a regular file or block device: %s\n", path); }

void discarding_staging(const char* staging) {
  say("Discarding %s: it holds data of another index\n", staging);
}

void sources_unreadable(const char* file, const char* staging) {
  say("No source could give all that is missing: %s is untouched; what came is kept in %s for "
      "the next run\n",
      file, staging);
}

void no_source_matched(const char* file) {
  say("No source gave data matching the index: %s is untouched\n", file);
}

void index_inconsistent(const char* index, const char* file) {
  say("Every segment matches the index %s but its SHA-256 does not: the index contradicts "
      "itself, %s is untouched\n",
      index, file);
}

// Like the other output reports, the result is whether standard output could be flushed without
// error.
bool already_equal(const char* file) {
  print("%s already equals the good copy: nothing fetched, SHA-256 verified\n", file);
  return flushed();
}

bool verified(const char* file) {
  print("%s matches the index: every CRC-32 and the SHA-256 verified\n", file);
  return flushed();
}

// blocks and requests come from the caller as counts. bytes is shown exactly below 1024 and scaled
// from 1024 on.
bool repaired(const char* file, std::uint64_t blocks, std::uint64_t bytes, std::uint64_t requests) {
  print("%s repaired: %s fetched (%s) in %s, SHA-256 verified\n", file,
        count(blocks, "block", "blocks").c_str(), bytes_text(bytes).c_str(),
        count(requests, "request", "requests").c_str());
  return flushed();
}

// source may be null, and then the "from" part is left out. An empty range list prints "nothing to
// fetch" and no table, but the staged and size lines can still follow.
bool plan(const char* file, const char* source, const std::vector<ByteRange>& ranges,
          std::uint64_t blocks, std::uint64_t staged, std::uint64_t file_size,
          std::uint64_t good_size) {
  // The byte total is summed from the ranges here. blocks is taken from the caller as it is and is
  // not checked against the ranges.
  std::uint64_t bytes = 0;
  for (const ByteRange& r : ranges) bytes += r.length;
  // The progress line is cleared once for all the printf calls below, which do not go through
  // print().
  Progress::erase_current();
  if (ranges.empty()) {
    std::printf("%s: nothing to fetch\n", file);
  } else {
    const std::string what = count(blocks, "block", "blocks");
    const std::string in = count(ranges.size(), "range", "ranges");
    if (source != nullptr) {
      std::printf("%s: %s to fetch (%s) in %s from %s\n", file, what.c_str(),
                  bytes_text(bytes).c_str(), in.c_str(), source);
    } else {
      std::printf("%s: %s to fetch (%s) in %s\n", file, what.c_str(), bytes_text(bytes).c_str(),
                  in.c_str());
    }
  }
  // Bytes staged by an earlier run are mentioned only when there are some.
  if (staged > 0) std::printf("Staged by an earlier run: %s\n", bytes_text(staged).c_str());
  print_sizes(file_size, good_size);
  print_ranges(ranges);
  return flushed();
}

bool differs(const char* file, const std::vector<ByteRange>& ranges, std::uint64_t blocks,
             std::uint64_t file_size, std::uint64_t good_size) {
  std::uint64_t bytes = 0;
  for (const ByteRange& r : ranges) bytes += r.length;
  Progress::erase_current();
  std::printf("%s differs from the good copy\n", file);
  print_sizes(file_size, good_size);
  print_ranges(ranges);
  // The total line needs at least one range. A file that differs only in size still gets the
  // "differs" line and the size line.
  if (!ranges.empty()) {
    std::printf("Total: %s differ in %s, %s\n", count(blocks, "block", "blocks").c_str(),
                count(ranges.size(), "range", "ranges").c_str(),
                count(bytes, "byte", "bytes").c_str());
  }
  return flushed();
}

}  // namespace tald::fetch_msg
