// The reading of a server's answer on arbitrary input: the first 16 bytes
// give the range asked for and the good copy's size, the rest is the head
// of an answer, a line a header. Whatever a server sends, a range is taken
// only if it is exactly the one asked for, of the index's size, and nothing
// read from it is unbounded or unprintable.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fetch/http_answer.h"
#include "fuzz_support.h"

using namespace tald::fuzz;

namespace {

bool printable(const std::string& s, std::size_t limit) {
  return s.size() <= limit &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= ' ' && c < 127; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 16) return 0;
  const std::uint64_t offset = load_le32(data);
  const std::uint64_t length = load_le32(data + 4) % 4096;
  const std::uint64_t good_size = load_le64(data + 8);
  const std::string_view text(reinterpret_cast<const char*>(data + 16), size - 16);

  tald::AnswerHead head;
  tald::Validator pin;
  std::size_t lines = 0;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    head.add_line(line, 1700000000);
    // Each parser alone, on every line too.
    if (const auto cr = tald::parse_content_range(line); cr && cr->satisfied) {
      check(cr->first <= cr->last, "a Content-Range ends before it starts");
      check(!cr->total || cr->last < *cr->total, "a Content-Range past its total");
    }
    if (const auto wait = tald::parse_retry_after(line, 1700000000)) {
      check(*wait <= 86400, "a Retry-After longer than a day", *wait);
    }
    // The first answer pins the copy, as the source does.
    if (++lines == 4) pin = tald::Validator::of(head);
    at = end + 1;
  }
  check(printable(head.etag, 256), "an ETag kept unbounded or unprintable");
  check(printable(head.last_modified, 64), "a Last-Modified kept unbounded or unprintable");
  check(printable(pin.if_range(), 256), "an If-Range value unbounded or unprintable");

  const tald::ByteRange asked{offset, length};
  const tald::Judgement j = tald::judge(head, asked, good_size, pin, (data[0] & 1) != 0);
  if (j.verdict == tald::Verdict::kRange) {
    check(length > 0 && head.status == 206, "a range taken from another answer than a 206");
    check(head.content_range && head.content_range->first == offset &&
              head.content_range->last == offset + length - 1,
          "a range taken that was not asked for", offset, length);
    check(head.content_range->total == good_size, "a range taken of another size", good_size);
    check(!head.content_length || *head.content_length == length, "a range of another length");
    check(!head.encoded, "an encoded range taken");
  }
  if (j.verdict == tald::Verdict::kWhole) check(head.status == 200, "a whole file from a non-200");
  check(j.why.size() <= 400 && printable(j.why, 400), "a reason unbounded or unprintable");
  check(tald::retry_delay_ms(static_cast<unsigned>(data[1]), j.wait) <= 86400000,
        "a wait longer than a day");
  return 0;
}
