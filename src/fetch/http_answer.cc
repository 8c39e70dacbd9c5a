/*
 * Parses the head of an HTTP answer one line at a time into an AnswerHead, then judges it against
 * the range asked for, the index's size and the validator pinned from the first answer. A status
 * line resets the head, so only the last answer of a redirect chain or interim answer counts.
 * AnswerHead keeps the first readable ETag, Last-Modified and Content-Length it meets, and parsers
 * return nullopt on anything malformed. judge turns the head into a Verdict, and retry_delay_ms
 * gives the backoff for kRetry.
 */
#include "fetch/http_answer.h"

#include <algorithm>
#include <array>
#include <limits>

#include "common/long_options.h"

namespace tald {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Longer validators are no use to pin a copy by; a header line carries
// them back.
constexpr std::size_t kMaxEtag = 256;
constexpr std::size_t kMaxDate = 64;
// A day's worth: a longer wait is refused by the caller anyway.
constexpr std::uint64_t kMaxWait = 86400;

// ASCII-only lowering that does not depend on the locale, for comparing header names and tokens.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// Spaces and tabs are trimmed from both ends, and CR and LF from the end as well.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::optional<std::uint64_t> number(std::string_view s) { return parse_number(s, 0, kMax); }

// Printable ASCII without blanks, as an entity tag is.
bool token_text(std::string_view s, std::size_t limit) {
  return !s.empty() && s.size() <= limit &&
         std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c < 127; });
}

// Spaces are allowed here because dates contain them.
bool printable_text(std::string_view s, std::size_t limit) {
  return !s.empty() && s.size() <= limit &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= ' ' && c < 127; });
}

// Days from 1970-01-01 to the date, proleptic Gregorian (Howard Hinnant's
// days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Months are counted from March, so a leap day falls at the end of the shifted year, and a
  // negative year is floored into its 400-year era. Example: 1970-01-01 gives y 1969, era 4, yoe
  // 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The length must be exactly n. For example, "94" with n = 4 is refused.
std::optional<unsigned> digits(std::string_view s, std::size_t n) {
  if (s.size() != n) return std::nullopt;
  const auto v = parse_number(s, 0, 9999);
  if (!v) return std::nullopt;
  return static_cast<unsigned>(*v);
}

// "Sun, 06 Nov 1994 08:49:37 GMT", the one form a server may send.
std::optional<std::int64_t> parse_imf_date(std::string_view s) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Fixed positions of the 29-character form are checked. The three-letter weekday at the start is
  // not checked.
  if (s.size() != 29 || s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s.substr(25) != " GMT") {
    return std::nullopt;
  }
  const auto day = digits(s.substr(5, 2), 2);
  const auto year = digits(s.substr(12, 4), 4);
  const auto hour = digits(s.substr(17, 2), 2);
  const auto minute = digits(s.substr(20, 2), 2);
  const auto second = digits(s.substr(23, 2), 2);
  const auto month = std::find(kMonths.begin(), kMonths.end(), s.substr(8, 3));
  if (!day || !year || !hour || !minute || !second || month == kMonths.end() || *day < 1 ||
      *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  const auto m = static_cast<unsigned>(month - kMonths.begin() + 1);
  // For example, "Sun, 06 Nov 1994 08:49:37 GMT" gives 784111777.
  return days_from_civil(*year, m, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

// Both ends are inclusive: the first 100 bytes are written "0-99".
std::string range_text(std::uint64_t first, std::uint64_t last) {
  return std::to_string(first) + "-" + std::to_string(last);
}

// Why an answer shows another good copy than the first answer did; empty
// when it does not.
std::string changed(const Validator& pin, const AnswerHead& head) {
  // With an ETag pin only ETags are compared, and an answer without an ETag does not count as
  // changed. Last-Modified is compared only when the pin has no ETag and both sides have a date.
  if (!pin.etag.empty()) {
    if (head.etag.empty() || head.etag == pin.etag) return {};
    return "it changed during the run (ETag " + printable(pin.etag) + ", now " +
           printable(head.etag) + ")";
  }
  if (pin.last_modified.empty() || head.last_modified.empty() ||
      head.last_modified == pin.last_modified) {
    return {};
  }
  return "it changed during the run (Last-Modified " + printable(pin.last_modified) + ", now " +
         printable(head.last_modified) + ")";
}

std::string size_mismatch(std::uint64_t size, std::uint64_t good_size) {
  return "it is " + std::to_string(size) + " bytes long, the index says " +
         std::to_string(good_size);
}

// A verdict built here always has a wait of 0.
Judgement verdict(Verdict v, std::string why = {}) { return {v, std::move(why), 0}; }

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view value) {
  value = trim(value);
  // The size is checked before substr. The unit is compared regardless of case.
  if (value.size() < 6 || !equal_nocase(value.substr(0, 6), "bytes ")) return std::nullopt;
  value = trim(value.substr(6));
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view span = value.substr(0, slash);
  const std::string_view total = value.substr(slash + 1);
  ContentRange r;
  if (total != "*") {
    r.total = number(total);
    if (!r.total) return std::nullopt;
  }
  if (span == "*") {
    if (!r.total) return std::nullopt;
    r.satisfied = false;
    return r;
  }
  const std::size_t dash = span.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = number(span.substr(0, dash));
  const auto last = number(span.substr(dash + 1));
  if (!first || !last || *first > *last || (r.total && *last >= *r.total)) return std::nullopt;
  r.first = *first;
  r.last = *last;
  return r;
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value, std::int64_t now) {
  value = trim(value);
  if (!value.empty() && value.front() >= '0' && value.front() <= '9') {
    // A longer number than any wait is still a wait: the longest.
    if (value.size() > 12 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    return std::min(*number(value), kMaxWait);
  }
  const auto when = parse_imf_date(value);
  if (!when) return std::nullopt;
  // A date already past waits 0, so the subtraction below is always of a later time.
  if (*when <= now) return 0;
  return std::min(static_cast<std::uint64_t>(*when - now), kMaxWait);
}

// Characters outside printable ASCII become '?'. Text longer than limit is cut and gets "...": 100
// characters give 80 plus "...".
std::string printable(std::string_view text, std::size_t limit) {
  std::string out;
  for (const char c : text.substr(0, std::min(text.size(), limit))) {
    out += c >= ' ' && c < 127 ? c : '?';
  }
  if (text.size() > limit) out += "...";
  return out;
}

// "HTTP/1.1 206 Partial Content" and "HTTP/2 200" set the status. A code not followed by a space
// or the line end, as in "HTTP/1.1 2000", leaves the status at 0. The reset drops the headers of a
// redirect or interim answer.
void AnswerHead::add_line(std::string_view line, std::int64_t now) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    *this = {};
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4) {
      const std::string_view code = line.substr(space + 1, 3);
      const bool alone = line.size() == space + 4 || line[space + 4] == ' ';
      if (const auto v = parse_number(code, 100, 999); v && alone)
        status = static_cast<unsigned>(*v);
    }
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim(line.substr(colon + 1));
  if (equal_nocase(name, "content-range")) {
    const auto parsed = parse_content_range(value);
    // A second Content-Range that differs leaves nothing to trust.
    if (has_content_range &&
        (!content_range || !parsed || parsed->first != content_range->first ||
         parsed->last != content_range->last || parsed->total != content_range->total ||
         parsed->satisfied != content_range->satisfied)) {
      content_range.reset();
    } else if (!has_content_range) {
      content_range = parsed;
    }
    has_content_range = true;
  } else if (equal_nocase(name, "content-length")) {
    const auto parsed = number(value);
    // An unreadable value, or two that differ, sets bad_content_length. The first readable value
    // stays in content_length.
    if (!parsed || (content_length && *content_length != *parsed)) bad_content_length = true;
    if (parsed && !content_length) content_length = parsed;
  } else if (equal_nocase(name, "etag")) {
    // An empty, overlong or blank-containing tag is skipped, so a later usable ETag can still be
    // taken.
    if (etag.empty() && token_text(value, kMaxEtag)) etag = value;
  } else if (equal_nocase(name, "last-modified")) {
    if (last_modified.empty() && printable_text(value, kMaxDate)) last_modified = value;
  } else if (equal_nocase(name, "retry-after")) {
    // The last Retry-After wins, and an unreadable one clears an earlier value.
    retry_after = parse_retry_after(value, now);
  } else if (equal_nocase(name, "content-encoding")) {
    // Once any encoding other than identity is seen, a later identity does not clear the flag.
    if (!value.empty() && !equal_nocase(value, "identity")) encoded = true;
  }
}

Validator Validator::of(const AnswerHead& head) {
  Validator v;
  // A weak tag cannot go into If-Range; the date then stands in.
  if (!head.etag.empty() && head.etag.substr(0, 2) != "W/") {
    v.etag = head.etag;
  } else {
    v.last_modified = head.last_modified;
  }
  return v;
}

Judgement judge(const AnswerHead& head, const ByteRange& asked, std::uint64_t good_size,
                const Validator& pin, bool redirected) {
  // A length of 0 means the request was for the whole file.
  const bool whole = asked.length == 0;
  const std::string status = "HTTP " + std::to_string(head.status);
  switch (head.status) {
    case 206: {
      if (whole)
        return verdict(Verdict::kGiveUp, "answered a request for the whole file with part of it");
      if (head.encoded)
        return verdict(Verdict::kGiveUp, "sent the range encoded (Content-Encoding)");
      const auto& cr = head.content_range;
      if (!cr || !cr->satisfied) {
        return verdict(Verdict::kGiveUp, "answered a range without a valid Content-Range");
      }
      if (!cr->total)
        return verdict(Verdict::kGiveUp, "answered a range of a file of unknown size");
      // The total is compared with the index's size before the change check, so another size
      // counts as kMismatch even when the validator also changed.
      if (*cr->total != good_size)
        return verdict(Verdict::kMismatch, size_mismatch(*cr->total, good_size));
      if (std::string why = changed(pin, head); !why.empty()) {
        return verdict(Verdict::kChanged, std::move(why));
      }
      // asked.end() - 1 is the inclusive last byte: offset 4096 with length 1024 expects
      // "4096-5119".
      if (cr->first != asked.offset || cr->last != asked.end() - 1) {
        return verdict(Verdict::kGiveUp, "answered bytes " + range_text(cr->first, cr->last) +
                                             " to a request for bytes " +
                                             range_text(asked.offset, asked.end() - 1));
      }
      if (head.bad_content_length ||
          (head.content_length && *head.content_length != asked.length)) {
        return verdict(Verdict::kGiveUp, "answered a range of " + std::to_string(asked.length) +
                                             " bytes with a different Content-Length");
      }
      return verdict(Verdict::kRange);
    }
    case 200:
      if (head.encoded)
        return verdict(Verdict::kGiveUp, "sent the file encoded (Content-Encoding)");
      if (std::string why = changed(pin, head); !why.empty()) {
        return verdict(Verdict::kChanged, std::move(why));
      }
      if (head.bad_content_length)
        return verdict(Verdict::kGiveUp, "sent an invalid Content-Length");
      // For a request of the whole file, good_size is unknown, so Content-Length is not compared.
      if (!whole && head.content_length && *head.content_length != good_size) {
        return verdict(Verdict::kMismatch, size_mismatch(*head.content_length, good_size));
      }
      return verdict(Verdict::kWhole);
    case 416:
      // A 416 that states another total means another copy. Any other 416 gives up.
      if (!whole && head.content_range && head.content_range->total &&
          *head.content_range->total != good_size) {
        return verdict(Verdict::kMismatch, size_mismatch(*head.content_range->total, good_size));
      }
      return verdict(Verdict::kGiveUp, "refused the range (" + status + ")");
    case 400:
    case 403:
    case 410:
      // These statuses ask for the original URL again only at a redirect's target. Otherwise the
      // break leads to giving up.
      if (redirected) {
        return verdict(Verdict::kReresolve,
                       "the server answered " + status + " at a redirect's target");
      }
      break;
    case 408:
    case 429:
      return {Verdict::kRetry, "the server answered " + status, head.retry_after.value_or(0)};
    default:
      // 5xx answers other than 501 and 505 are retried. For example, a 503 with Retry-After 120
      // gives kRetry with a wait of 120.
      if (head.status >= 500 && head.status != 501 && head.status != 505 && head.status <= 599) {
        return {Verdict::kRetry, "the server answered " + status, head.retry_after.value_or(0)};
      }
      // Status 0 means that no readable status line arrived.
      if (head.status == 0) return verdict(Verdict::kGiveUp, "no HTTP answer");
      break;
  }
  return verdict(Verdict::kGiveUp, "the server answered " + status);
}

std::uint64_t retry_delay_ms(unsigned failures, std::uint64_t asked_seconds) {
  constexpr std::uint64_t kFirst = 500;
  constexpr std::uint64_t kLongest = 30000;
  std::uint64_t delay = kFirst;
  // failures 1 gives 500 ms, 2 gives 1000 ms and 6 gives 16000 ms. At 7 the value reaches 32000
  // and is capped to 30000. failures 0 also gives 500 ms.
  for (unsigned i = 1; i < failures && delay < kLongest; ++i) delay *= 2;
  delay = std::min(delay, kLongest);
  // A server's request wins when it is longer: asked_seconds 45 gives 45000 ms. It is capped at
  // kMaxWait, which is 86400000 ms.
  return std::max(delay, std::min(asked_seconds, kMaxWait) * 1000);
}

}  // namespace tald
