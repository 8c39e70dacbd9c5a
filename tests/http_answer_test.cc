// The reading of servers' answers: Content-Range, Retry-After, the head of
// an answer, and the verdict on it.
#include "fetch/http_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tald {
namespace {

// Each row gives a Content-Range text, whether it parses, whether the range was satisfied, and the
// first byte, last byte and total expected; refused rows carry zeros and no total, which the loop
// never reads. The rows show that the unit is matched without regard to case and that surrounding
// blanks are allowed. They also show that "*" is taken as the total only for a satisfied range,
// and that 18446744073709551616, one past the largest 64-bit value, is refused rather than
// wrapped.
TEST(ContentRange, ReadsWhatServersSendAndRefusesTheRest) {
  const struct {
    const char* text;
    bool valid;
    bool satisfied;
    std::uint64_t first, last;
    // Optional because a total of "*" leaves the size unknown, as in the third row.
    std::optional<std::uint64_t> total;
  } cases[] = {
      {"bytes 0-99/1000", true, true, 0, 99, 1000},
      {"BYTES 5-5/6", true, true, 5, 5, 6},
      {"  bytes 100-199/*  ", true, true, 100, 199, std::nullopt},
      {"bytes */1000", true, false, 0, 0, 1000},
      // Past 4 GiB and near the largest number.
      {"bytes 4294967296-4294967395/8589934592", true, true, 4294967296, 4294967395, 8589934592},
      {"bytes 0-0/18446744073709551615", true, true, 0, 0, 18446744073709551615u},
      {"bytes 0-0/18446744073709551616", false, false, 0, 0, std::nullopt},
      {"bytes 0-99/100", true, true, 0, 99, 100},
      {"bytes 0-100/100", false, false, 0, 0, std::nullopt},  // past the total
      {"bytes 9-8/100", false, false, 0, 0, std::nullopt},    // backwards
      {"bytes */*", false, false, 0, 0, std::nullopt},
      {"bytes -5/100", false, false, 0, 0, std::nullopt},
      {"bytes 0-/100", false, false, 0, 0, std::nullopt},
      {"bytes +1-2/100", false, false, 0, 0, std::nullopt},
      {"bytes 0-99", false, false, 0, 0, std::nullopt},
      {"items 0-99/100", false, false, 0, 0, std::nullopt},
      {"bytes=0-99/100", false, false, 0, 0, std::nullopt},
      {"", false, false, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = parse_content_range(c.text);
    // ASSERT rather than EXPECT: when validity disagrees, the test stops before an empty optional
    // is dereferenced below.
    ASSERT_EQ(r.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(r->satisfied, c.satisfied);
    EXPECT_EQ(r->first, c.first);
    EXPECT_EQ(r->last, c.last);
    EXPECT_EQ(r->total, c.total);
  }
}

// The date forms are measured against kNow, so a date two minutes after it gives 120 and one in
// the past gives 0. Any wait beyond a day is capped at 86400, whether it is given as a number or
// as a date. A count of twelve digits is capped, but one of thirteen is refused outright. Only the
// form with a three-letter day and GMT is accepted; UTC, the long-day form, an unknown month and
// day 32 are all refused.
TEST(RetryAfter, SecondsOrADate) {
  constexpr std::int64_t kNow = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  const struct {
    const char* text;
    std::optional<std::uint64_t> seconds;
  } cases[] = {
      {"0", 0},
      {"120", 120},
      {" 7 ", 7},
      {"999999999999", 86400},  // capped: a day
      {"9999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0},
      {"Sun, 06 Nov 1994 08:51:37 GMT", 120},
      {"Sat, 05 Nov 1994 08:49:37 GMT", 0},  // past
      {"Mon, 07 Nov 1994 08:49:37 GMT", 86400},
      {"Tue, 01 Mar 2000 00:00:00 GMT", 86400},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 32 Nov 1994 08:49:37 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_retry_after(c.text, kNow), c.seconds);
  }
}

// Each line gets the CRLF it would carry on the wire, so an empty string becomes the bare CRLF
// that ends a head; 0 is passed as add_line's second argument throughout.
AnswerHead head_of(const std::vector<std::string>& lines) {
  AnswerHead head;
  for (const std::string& line : lines) head.add_line(line + "\r\n", 0);
  return head;
}

// The second status line starts the head anew: every value checked comes from the 206 answer, so
// the 302's ETag "old" is not kept. Header names match without regard to case ("content-range"),
// and "HTTP/2 206" parses without a reason phrase.
TEST(AnswerHead, AStatusLineStartsAnewAndValuesAreBounded) {
  const AnswerHead h = head_of({"HTTP/1.1 302 Found", "ETag: \"old\"", "Location: /x", "",
                                "HTTP/2 206", "content-range: bytes 0-9/100", "Content-Length: 10",
                                "ETag: \"abc\"", "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT",
                                "Content-Encoding: identity", "Retry-After: 3"});
  EXPECT_EQ(h.status, 206u);
  ASSERT_TRUE(h.content_range.has_value());
  EXPECT_EQ(h.content_range->last, 9u);
  EXPECT_EQ(h.content_length, 10u);
  EXPECT_EQ(h.etag, "\"abc\"");
  EXPECT_EQ(h.last_modified, "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_FALSE(h.encoded);
  EXPECT_EQ(h.retry_after, 3u);

  // The status must be exactly three digits from 100 up; two digits, four digits or 099 all leave
  // it at 0.
  EXPECT_EQ(head_of({"HTTP/1.1 20 OK"}).status, 0u);
  EXPECT_EQ(head_of({"HTTP/1.1 2000 OK"}).status, 0u);
  EXPECT_EQ(head_of({"HTTP/1.1 099 OK"}).status, 0u);
  // An encoding other than identity sets encoded; "identity" in the head above left it false.
  EXPECT_TRUE(head_of({"HTTP/1.1 206", "Content-Encoding: gzip"}).encoded);
  // Tags with blanks or control characters, or too long to pin, are none.
  EXPECT_EQ(head_of({"HTTP/1.1 200", "ETag: \"a b\""}).etag, "");
  EXPECT_EQ(head_of({"HTTP/1.1 200", "ETag: \"a\x01\""}).etag, "");
  // A 300-letter tag, 302 characters with its quotes, is dropped.
  EXPECT_EQ(head_of({"HTTP/1.1 200", "ETag: \"" + std::string(300, 'a') + "\""}).etag, "");
  // Two that disagree leave nothing to trust.
  EXPECT_FALSE(
      head_of({"HTTP/1.1 206", "Content-Range: bytes 0-9/100", "Content-Range: bytes 0-9/101"})
          .content_range.has_value());
  // Repeating the same Content-Range keeps it, since only values that disagree clear it.
  // Content-Length is flagged instead of cleared: two different values, or one with trailing junk,
  // set bad_content_length.
  EXPECT_TRUE(
      head_of({"HTTP/1.1 206", "Content-Range: bytes 0-9/100", "Content-Range: bytes 0-9/100"})
          .content_range.has_value());
  EXPECT_TRUE(
      head_of({"HTTP/1.1 200", "Content-Length: 5", "Content-Length: 6"}).bad_content_length);
  EXPECT_TRUE(head_of({"HTTP/1.1 200", "Content-Length: 5x"}).bad_content_length);
}

// if_range gives a strong ETag when there is one. A weak tag (W/) falls back to Last-Modified,
// passed on as the text "Mon" without being parsed as a date. With neither header the validator is
// empty.
TEST(Validator, AStrongTagElseTheDate) {
  const AnswerHead strong = head_of({"HTTP/1.1 200", "ETag: \"a\"", "Last-Modified: Mon"});
  EXPECT_EQ(Validator::of(strong).if_range(), "\"a\"");
  const AnswerHead weak = head_of({"HTTP/1.1 200", "ETag: W/\"a\"", "Last-Modified: Mon"});
  EXPECT_EQ(Validator::of(weak).if_range(), "Mon");
  EXPECT_TRUE(Validator::of(head_of({"HTTP/1.1 200"})).empty());
}

// Every case asks for the same 50 bytes of a 1000-byte file pinned to ETag "a". Here redirected
// marks an answer that came from a redirect's target, which turns 403 and 410 into kReresolve
// while 404 is still given up.
TEST(Judge, EveryAnswerToARange) {
  constexpr std::uint64_t kSize = 1000;
  // The second field is a length: 100 + 50 - 1 gives 149, the last byte a matching Content-Range
  // must name.
  const ByteRange asked{100, 50};  // bytes 100-149
  Validator pin;
  pin.etag = "\"a\"";
  const struct {
    const char* name;
    std::vector<std::string> head;
    bool redirected;
    Verdict verdict;
    const char* why;
  } cases[] = {
      {"the range",
       {"HTTP/1.1 206", "Content-Range: bytes 100-149/1000", "Content-Length: 50", "ETag: \"a\""},
       false,
       Verdict::kRange,
       ""},
      {"no tag", {"HTTP/1.1 206", "Content-Range: bytes 100-149/1000"}, false, Verdict::kRange, ""},
      {"another range",
       {"HTTP/1.1 206", "Content-Range: bytes 101-150/1000"},
       false,
       Verdict::kGiveUp,
       "answered bytes 101-150 to a request for bytes 100-149"},
      {"a shorter range",
       {"HTTP/1.1 206", "Content-Range: bytes 100-120/1000"},
       false,
       Verdict::kGiveUp,
       "answered bytes 100-120 to a request for bytes 100-149"},
      {"another total",
       {"HTTP/1.1 206", "Content-Range: bytes 100-149/1001"},
       false,
       Verdict::kMismatch,
       "it is 1001 bytes long, the index says 1000"},
      {"unknown total",
       {"HTTP/1.1 206", "Content-Range: bytes 100-149/*"},
       false,
       Verdict::kGiveUp,
       "answered a range of a file of unknown size"},
      {"no Content-Range",
       {"HTTP/1.1 206"},
       false,
       Verdict::kGiveUp,
       "answered a range without a valid Content-Range"},
      {"multipart",
       {"HTTP/1.1 206", "Content-Type: multipart/byteranges; boundary=x"},
       false,
       Verdict::kGiveUp,
       "answered a range without a valid Content-Range"},
      {"wrong length",
       {"HTTP/1.1 206", "Content-Range: bytes 100-149/1000", "Content-Length: 49"},
       false,
       Verdict::kGiveUp,
       "answered a range of 50 bytes with a different Content-Length"},
      {"encoded",
       {"HTTP/1.1 206", "Content-Range: bytes 100-149/1000", "Content-Encoding: gzip"},
       false,
       Verdict::kGiveUp,
       "sent the range encoded (Content-Encoding)"},
      {"changed, honouring If-Range",
       {"HTTP/1.1 200", "ETag: \"b\"", "Content-Length: 1000"},
       false,
       Verdict::kChanged,
       "it changed during the run (ETag \"a\", now \"b\")"},
      {"changed, ignoring If-Range",
       {"HTTP/1.1 206", "Content-Range: bytes 100-149/1000", "ETag: \"b\""},
       false,
       Verdict::kChanged,
       "it changed during the run (ETag \"a\", now \"b\")"},
      {"the whole file",
       {"HTTP/1.1 200", "Content-Length: 1000", "ETag: \"a\""},
       false,
       Verdict::kWhole,
       ""},
      {"a whole file of another size",
       {"HTTP/1.1 200", "Content-Length: 999"},
       false,
       Verdict::kMismatch,
       "it is 999 bytes long, the index says 1000"},
      {"shorter than asked",
       {"HTTP/1.1 416", "Content-Range: bytes */120"},
       false,
       Verdict::kMismatch,
       "it is 120 bytes long, the index says 1000"},
      {"416", {"HTTP/1.1 416"}, false, Verdict::kGiveUp, "refused the range (HTTP 416)"},
      {"busy",
       {"HTTP/1.1 503", "Retry-After: 5"},
       false,
       Verdict::kRetry,
       "the server answered HTTP 503"},
      {"throttled", {"HTTP/1.1 429"}, false, Verdict::kRetry, "the server answered HTTP 429"},
      {"gateway", {"HTTP/1.1 504"}, false, Verdict::kRetry, "the server answered HTTP 504"},
      {"not implemented",
       {"HTTP/1.1 501"},
       false,
       Verdict::kGiveUp,
       "the server answered HTTP 501"},
      {"forbidden", {"HTTP/1.1 403"}, false, Verdict::kGiveUp, "the server answered HTTP 403"},
      {"expired target",
       {"HTTP/1.1 403"},
       true,
       Verdict::kReresolve,
       "the server answered HTTP 403 at a redirect's target"},
      {"gone target",
       {"HTTP/1.1 410"},
       true,
       Verdict::kReresolve,
       "the server answered HTTP 410 at a redirect's target"},
      {"missing", {"HTTP/1.1 404"}, true, Verdict::kGiveUp, "the server answered HTTP 404"},
      {"a redirect that was not followed",
       {"HTTP/1.1 302"},
       false,
       Verdict::kGiveUp,
       "the server answered HTTP 302"},
      {"no status line", {"Content-Length: 3"}, false, Verdict::kGiveUp, "no HTTP answer"},
  };
  // Both the verdict and the exact message are compared, so rewording a reason breaks this test;
  // accepted answers give an empty reason.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Judgement j = judge(head_of(c.head), asked, kSize, pin, c.redirected);
    EXPECT_EQ(j.verdict, c.verdict);
    EXPECT_EQ(j.why, c.why);
  }
  // The 503's Retry-After of 5 is carried into wait.
  EXPECT_EQ(judge(head_of({"HTTP/1.1 503", "Retry-After: 5"}), asked, kSize, pin, false).wait, 5u);
  // The whole file asked for: a part of it is wrong.
  EXPECT_EQ(judge(head_of({"HTTP/1.1 200", "Content-Length: 7"}), {}, 0, {}, false).verdict,
            Verdict::kWhole);
  // With an empty range and a size of 0, a 200 of 7 bytes is kWhole and is not checked against any
  // size, while a 206 is given up.
  EXPECT_EQ(
      judge(head_of({"HTTP/1.1 206", "Content-Range: bytes 0-6/7"}), {}, 0, {}, false).verdict,
      Verdict::kGiveUp);
}

// The delay starts at 500 ms and doubles with each attempt, so attempt 5 gives 500 × 2^4 = 8000.
// Attempt 7 would give 32000 but is capped at 30000, and attempt 1000 stays at the cap. In the
// cases shown, a server's wait in seconds is used when given: 3 becomes 3000 even on attempt 1,
// and 60 becomes 60000, above the cap.
TEST(RetryDelay, DoublesToHalfAMinuteAndWaitsAsAsked) {
  EXPECT_EQ(retry_delay_ms(1, 0), 500u);
  EXPECT_EQ(retry_delay_ms(2, 0), 1000u);
  EXPECT_EQ(retry_delay_ms(5, 0), 8000u);
  EXPECT_EQ(retry_delay_ms(7, 0), 30000u);
  EXPECT_EQ(retry_delay_ms(1000, 0), 30000u);
  EXPECT_EQ(retry_delay_ms(1, 3), 3000u);
  EXPECT_EQ(retry_delay_ms(7, 60), 60000u);
}

// Carriage return, line feed and escape each become '?', so text from a server reaches the
// terminal without control characters. Text over 80 characters is cut to 80 and followed by "...".
TEST(Printable, ServerTextIsMadeSafeAndCut) {
  EXPECT_EQ(printable("a\r\nb\x1b[1m"), "a??b?[1m");
  EXPECT_EQ(printable(std::string(100, 'x')), std::string(80, 'x') + "...");
}

}  // namespace
}  // namespace tald
