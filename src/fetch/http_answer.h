// What a server says before the body of an answer, read a header line at a
// time, and what tald-fetch makes of it. Every line comes from the network
// and may be anything: values are bounded, and a header that cannot be read
// counts as one that says something wrong.
#ifndef TALD_FETCH_HTTP_ANSWER_H_
#define TALD_FETCH_HTTP_ANSWER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fetch/source.h"

namespace tald {

// "bytes FIRST-LAST/TOTAL", "bytes FIRST-LAST/*" or "bytes */TOTAL".
struct ContentRange {
  bool satisfied = true;  // false for "*/TOTAL", the answer to a range past the end
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::optional<std::uint64_t> total;
};
std::optional<ContentRange> parse_content_range(std::string_view value);

// Seconds to wait, from delta-seconds or an HTTP date (IMF-fixdate) taken
// against now, seconds since 1970; a date already past waits 0.
std::optional<std::uint64_t> parse_retry_after(std::string_view value, std::int64_t now);

// At most this many characters of text from a server go into a message.
inline constexpr std::size_t kMaxQuoted = 80;
// Text from a server as it may go into a message: printable ASCII, cut.
std::string printable(std::string_view text, std::size_t limit = kMaxQuoted);

// The status line and the headers that matter of one answer. A status line
// starts a new answer: those of redirects and interim answers are
// forgotten.
struct AnswerHead {
  unsigned status = 0;
  bool has_content_range = false;
  std::optional<ContentRange> content_range;  // empty if unreadable
  std::optional<std::uint64_t> content_length;
  bool bad_content_length = false;  // unreadable, or two that differ
  std::string etag;                 // empty if none or unusable
  std::string last_modified;
  std::optional<std::uint64_t> retry_after;
  bool encoded = false;  // a Content-Encoding other than identity

  // One line, with or without its line end.
  void add_line(std::string_view line, std::int64_t now);
};

// What the first good answer identified the good copy by: a changed one
// means another copy. Its ETag if strong, else its Last-Modified.
struct Validator {
  std::string etag;
  std::string last_modified;

  bool empty() const { return etag.empty() && last_modified.empty(); }
  // The value of an If-Range header: empty for none.
  const std::string& if_range() const { return etag.empty() ? last_modified : etag; }
  static Validator of(const AnswerHead& head);
};

enum class Verdict {
  kRange,      // a 206 of exactly the range asked for
  kWhole,      // a 200: the whole good copy, ranges ignored
  kRetry,      // busy or failing for now: ask again later
  kReresolve,  // a redirect's target expired: ask the original URL again
  kGiveUp,     // an answer that no retry will mend
  kMismatch,   // the server holds another good copy than the index's
  kChanged,    // the server's copy changed since the run's first answer
};

struct Judgement {
  Verdict verdict = Verdict::kGiveUp;
  std::string why;         // for every verdict but kRange and kWhole
  std::uint64_t wait = 0;  // for kRetry: seconds the server asked for
};

// Judges the head of an answer to a request for `asked` (empty for the
// whole file) of a good copy of good_size bytes (unknown when asked is
// empty), pinned by `pin` if not empty. redirected: the answer came from a
// URL that a redirect led to.
Judgement judge(const AnswerHead& head, const ByteRange& asked, std::uint64_t good_size,
                const Validator& pin, bool redirected);

// How long to wait before asking again after `failures` failures in a row
// (1 for the first): doubling from half a second to half a minute, never
// less than the server asked for.
std::uint64_t retry_delay_ms(unsigned failures, std::uint64_t asked_seconds);

}  // namespace tald

#endif  // TALD_FETCH_HTTP_ANSWER_H_
