// The http:// and https:// source over libcurl: one multi handle, one easy
// handle per request in flight, HTTP/2 streams over one connection where
// the server speaks it, kept-alive connections otherwise.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include "cli/usage.h"
#include "fetch/http_answer.h"
#include "fetch/http_messages.h"
#include "platform/http_source.h"

namespace tald {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kStallSeconds = 30;  // with no byte coming: a failure
constexpr long kConnectSeconds = 30;
constexpr long kMaxRedirects = 10;
// A server that asks for a longer wait is given up at once, for the next
// mirror or the next run.
constexpr std::uint64_t kMaxRetryAfter = 120;
// The longest redirect target kept for the requests that follow.
constexpr std::size_t kMaxTarget = 8192;

struct EasyCleanup {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;
struct MultiCleanup {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using Multi = std::unique_ptr<CURLM, MultiCleanup>;
struct SlistCleanup {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistCleanup>;

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

const char* user_agent() {
  static const std::string agent = std::string("tald-fetch/") + kVersion;
  return agent.c_str();
}

// Failures that may pass: the network, the server's load, a cut
// connection. The others (a refused certificate, a scheme or a redirect
// not allowed) would fail the same way again.
bool transient(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
      return true;
    default:
      return false;
  }
}

std::string curl_failure(CURLcode rc, const char* detail) {
  if (rc == CURLE_OPERATION_TIMEDOUT && detail[0] != '\0') {
    return std::string("no progress: ") + printable(detail);
  }
  return printable(detail[0] != '\0' ? detail : curl_easy_strerror(rc));
}

std::string given_up(const std::string& why, unsigned retries) {
  if (retries == 0) return why;
  return why + " (after " + std::to_string(retries) + (retries == 1 ? " retry)" : " retries)");
}

std::string too_long(const std::string& why, std::uint64_t seconds) {
  return why + ", asking to wait " + std::to_string(seconds) + " seconds";
}

// What libcurl hands a request's callbacks.
struct Exchange {
  Easy easy;
  Slist headers;
  char error[CURL_ERROR_SIZE] = {};
  AnswerHead head;
  bool body_started = false;
};

extern "C" std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  // Trailers after the body are no part of the head.
  if (!x->body_started) x->head.add_line(std::string_view(data, size * n), now_seconds());
  return size * n;
}

// Settings every request shares.
bool configure(CURL* e, const std::string& url, const TransportOptions& options, Exchange& x,
               curl_write_callback write, void* write_data) {
  CURLcode rc = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_ERRORBUFFER, x.error);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_USERAGENT, user_agent());
  set(CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // A stream on the connection already open rather than another connection.
  set(CURLOPT_PIPEWAIT, 1L);
  if (!options.cacert.empty()) {
    set(CURLOPT_CAINFO, options.cacert.c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_HEADERDATA, &x);
  set(CURLOPT_WRITEFUNCTION, write);
  set(CURLOPT_WRITEDATA, write_data);
  set(CURLOPT_HTTPHEADER, x.headers.get());
  return rc == CURLE_OK;
}

bool was_redirected(CURL* e) {
  long count = 0;
  return curl_easy_getinfo(e, CURLINFO_REDIRECT_COUNT, &count) == CURLE_OK && count > 0;
}

// How long to wait for the network: at most a second, and not past the
// time the next request may start.
int poll_ms(Clock::time_point next_start) {
  if (next_start == Clock::time_point::max()) return 1000;
  const auto until =
      std::chrono::duration_cast<std::chrono::milliseconds>(next_start - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(until, 0, 1000));
}

void wait_ms(std::uint64_t ms) {
  // curl_multi_poll waits out its timeout even with nothing to watch.
  static Multi idle(curl_multi_init());
  while (ms > 0 && idle) {
    const auto step = static_cast<int>(std::min<std::uint64_t>(ms, 1000));
    curl_multi_poll(idle.get(), nullptr, 0, step, nullptr);
    ms -= static_cast<std::uint64_t>(step);
  }
}

void wait_until(Clock::time_point when) {
  const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
  if (until.count() > 0) wait_ms(static_cast<std::uint64_t>(until.count()));
}

class HttpSource : public RangeSource {
 public:
  HttpSource(std::string url, const TransportOptions& options)
      : url_(std::move(url)), options_(options) {}

  bool open(std::string& why);

  const std::string& name() const override { return url_; }
  std::uint64_t merge_gap() const override { return kHttpMergeGap; }
  FetchStatus fetch(std::span<const ByteRange> ranges, std::uint64_t good_size,
                    RangeSink& sink) override;
  const std::string& error() const override { return error_; }
  std::uint64_t requests() const override { return requests_; }

 private:
  struct Want {
    std::uint64_t next;  // the first byte still to come
    std::uint64_t end;
    unsigned failures = 0;
    Clock::time_point not_before{};
    bool busy = false;  // a request is out for it
  };
  struct Request : Exchange {
    HttpSource* source = nullptr;
    std::size_t range = 0;
    ByteRange asked;
    bool from_target = false;  // sent to a redirect's target
    bool judged = false;
    Judgement judgement;
    bool whole = false;      // the server sends the whole file
    std::uint64_t at = 0;    // of the whole file, the next byte to come
    bool enough = false;     // stopped: every range has what it needs
    bool refused = false;    // stopped: the sink took no more
    bool cancelled = false;  // stopped: another request serves its range
    bool overran = false;    // stopped: more bytes came than asked for
  };

  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user);
  std::size_t body(Request& r, std::span<const std::uint8_t> bytes);
  // The whole file passing by: each range takes what it still needs.
  std::size_t stream(Request& r, std::span<const std::uint8_t> bytes);
  bool start(std::size_t range);
  // What a finished request leaves to do; false once the fetch is decided.
  bool finish(Request& r, CURLcode rc);
  bool retry(Want& w, const std::string& why, std::uint64_t wait_seconds);
  bool decide(FetchStatus status, std::string why);
  void drop_requests();

  std::string url_;
  TransportOptions options_;
  Multi multi_;
  std::string target_;  // where the URL last redirected, while it serves
  Validator pin_;       // of the first good answer
  bool told_whole_ = false;
  bool whole_ = false;  // the server sends whole files: one request at a time
  std::string error_;
  std::uint64_t requests_ = 0;

  // The fetch under way.
  std::span<const ByteRange> ranges_;
  std::uint64_t good_size_ = 0;
  RangeSink* sink_ = nullptr;
  std::vector<Want> wants_;
  std::vector<std::unique_ptr<Request>> requests_out_;
  Clock::time_point not_before_{};  // Retry-After, for every request
  bool decided_ = false;
  FetchStatus status_ = FetchStatus::kDone;
};

bool HttpSource::open(std::string& why) {
  if (!curl_ready()) {
    why = "the HTTP library could not be set up";
    return false;
  }
  multi_.reset(curl_multi_init());
  if (!multi_) {
    why = "the HTTP library could not be set up";
    return false;
  }
  curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
  curl_multi_setopt(multi_.get(), CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(options_.jobs));
  return true;
}

std::size_t HttpSource::on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* r = static_cast<Request*>(user);
  return r->source->body(*r, {reinterpret_cast<const std::uint8_t*>(data), size * n});
}

std::size_t HttpSource::body(Request& r, std::span<const std::uint8_t> bytes) {
  if (r.cancelled) return 0;
  if (!r.judged) {
    r.body_started = true;
    r.judged = true;
    r.judgement =
        judge(r.head, r.asked, good_size_, pin_, r.from_target || was_redirected(r.easy.get()));
    if (r.judgement.verdict != Verdict::kRange && r.judgement.verdict != Verdict::kWhole) return 0;
    if (pin_.empty()) pin_ = Validator::of(r.head);
    if (r.judgement.verdict == Verdict::kWhole) {
      r.whole = true;
      whole_ = true;
      if (!told_whole_) {
        http_msg::whole_file(url_.c_str());
        told_whole_ = true;
      }
      // The other requests would bring the whole file too: this one serves
      // every range from here.
      for (auto& other : requests_out_) {
        if (other.get() != &r) other->cancelled = true;
      }
      for (Want& w : wants_) w.busy = w.next < w.end;
    }
  }
  if (r.whole) return stream(r, bytes);
  Want& w = wants_[r.range];
  if (bytes.size() > w.end - w.next) {
    r.overran = true;
    return 0;
  }
  if (!sink_->take(r.range, w.next, bytes)) {
    r.refused = true;
    return 0;
  }
  w.next += bytes.size();
  return bytes.size();
}

std::size_t HttpSource::stream(Request& r, std::span<const std::uint8_t> bytes) {
  const std::uint64_t from = r.at;
  if (bytes.size() > good_size_ - from) {
    r.overran = true;
    return 0;
  }
  const std::uint64_t to = from + bytes.size();
  r.at = to;
  bool wanting = false;
  for (std::size_t i = 0; i < wants_.size(); ++i) {
    Want& w = wants_[i];
    if (w.next >= w.end) continue;
    if (w.next >= from && w.next < to) {
      const std::uint64_t end = std::min(w.end, to);
      if (!sink_->take(i, w.next, bytes.subspan(w.next - from, end - w.next))) {
        r.refused = true;
        return 0;
      }
      w.next = end;
    }
    wanting = wanting || w.next < w.end;
  }
  if (!wanting) {
    r.enough = true;
    return 0;
  }
  return bytes.size();
}

bool HttpSource::start(std::size_t range) {
  auto r = std::make_unique<Request>();
  r->source = this;
  r->range = range;
  Want& w = wants_[range];
  r->asked = {w.next, w.end - w.next};
  r->easy.reset(curl_easy_init());
  if (!r->easy) return decide(FetchStatus::kFailed, "out of memory");
  const std::string range_value =
      std::to_string(r->asked.offset) + "-" + std::to_string(r->asked.end() - 1);
  if (!pin_.empty()) {
    const std::string if_range = "If-Range: " + pin_.if_range();
    r->headers.reset(curl_slist_append(nullptr, if_range.c_str()));
    if (!r->headers) return decide(FetchStatus::kFailed, "out of memory");
  }
  r->from_target = !target_.empty();
  if (!configure(r->easy.get(), r->from_target ? target_ : url_, options_, *r, on_body, r.get()) ||
      curl_easy_setopt(r->easy.get(), CURLOPT_RANGE, range_value.c_str()) != CURLE_OK ||
      curl_easy_setopt(r->easy.get(), CURLOPT_PRIVATE, r.get()) != CURLE_OK ||
      curl_multi_add_handle(multi_.get(), r->easy.get()) != CURLM_OK) {
    return decide(FetchStatus::kFailed, "the HTTP library refused the request");
  }
  w.busy = true;
  ++requests_;
  requests_out_.push_back(std::move(r));
  return true;
}

bool HttpSource::decide(FetchStatus status, std::string why) {
  if (!decided_) {
    decided_ = true;
    status_ = status;
    error_ = std::move(why);
  }
  return false;
}

bool HttpSource::retry(Want& w, const std::string& why, std::uint64_t wait_seconds) {
  if (wait_seconds > kMaxRetryAfter)
    return decide(FetchStatus::kFailed, too_long(why, wait_seconds));
  if (w.failures >= options_.retries)
    return decide(FetchStatus::kFailed, given_up(why, w.failures));
  ++w.failures;
  const auto delay = std::chrono::milliseconds(retry_delay_ms(w.failures, wait_seconds));
  w.not_before = Clock::now() + delay;
  if (wait_seconds > 0)
    not_before_ = std::max(not_before_, Clock::now() + std::chrono::seconds(wait_seconds));
  return true;
}

bool HttpSource::finish(Request& r, CURLcode rc) {
  Want& w = wants_[r.range];
  if (r.cancelled) {
    // Another request took its range over.
    return true;
  }
  if (r.refused) {
    decide(FetchStatus::kStopped, "");
    return false;
  }
  w.busy = false;
  if (r.whole) {
    for (Want& other : wants_) other.busy = false;
  }
  if (!r.judged && rc == CURLE_OK) {
    // An answer with no body: its head alone tells.
    r.judged = true;
    r.judgement =
        judge(r.head, r.asked, good_size_, pin_, r.from_target || was_redirected(r.easy.get()));
  }
  if (r.judged) {
    switch (r.judgement.verdict) {
      case Verdict::kRange:
      case Verdict::kWhole:
        break;
      case Verdict::kMismatch:
        return decide(FetchStatus::kMismatch, r.judgement.why);
      case Verdict::kChanged:
        return decide(FetchStatus::kChanged, r.judgement.why);
      case Verdict::kGiveUp:
        return decide(FetchStatus::kFailed, r.judgement.why);
      case Verdict::kReresolve:
        target_.clear();
        return retry(w, r.judgement.why, 0);
      case Verdict::kRetry:
        return retry(w, r.judgement.why, r.judgement.wait);
    }
  }
  if (r.overran) return decide(FetchStatus::kFailed, "the server sent more bytes than asked for");
  if (r.enough) return true;
  // A good answer: its redirect's target serves the requests that follow.
  if (r.judged && !r.from_target && was_redirected(r.easy.get())) {
    char* effective = nullptr;
    if (curl_easy_getinfo(r.easy.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
        effective != nullptr && std::strlen(effective) <= kMaxTarget) {
      target_ = effective;
    }
  }
  if (rc == CURLE_OK) {
    // A body that ended early without saying how long it was (a closed
    // connection): what came stays, the rest is asked for again.
    if (r.whole || w.next < w.end) return retry(w, "the answer was cut short", 0);
    return true;
  }
  if (!transient(rc)) return decide(FetchStatus::kFailed, curl_failure(rc, r.error));
  return retry(w, curl_failure(rc, r.error), 0);
}

void HttpSource::drop_requests() {
  for (auto& r : requests_out_) curl_multi_remove_handle(multi_.get(), r->easy.get());
  requests_out_.clear();
}

FetchStatus HttpSource::fetch(std::span<const ByteRange> ranges, std::uint64_t good_size,
                              RangeSink& sink) {
  ranges_ = ranges;
  good_size_ = good_size;
  sink_ = &sink;
  wants_.clear();
  for (const ByteRange& r : ranges) wants_.push_back({r.offset, r.end()});
  decided_ = false;
  status_ = FetchStatus::kDone;
  error_.clear();
  std::size_t cursor = 0;  // every range before it is done
  while (!decided_) {
    const auto now = Clock::now();
    while (cursor < wants_.size() && wants_[cursor].next >= wants_[cursor].end &&
           !wants_[cursor].busy)
      ++cursor;
    // One whole file at a time; ranges up to --jobs at a time.
    const std::size_t most = whole_ ? 1 : options_.jobs;
    auto next_start = Clock::time_point::max();
    for (std::size_t i = cursor; i < wants_.size() && requests_out_.size() < most; ++i) {
      Want& w = wants_[i];
      if (w.busy || w.next >= w.end) continue;
      const auto when = std::max(w.not_before, not_before_);
      if (when > now) {
        next_start = std::min(next_start, when);
        continue;
      }
      if (!start(i)) break;
    }
    if (decided_) break;
    if (requests_out_.empty()) {
      if (next_start == Clock::time_point::max()) break;  // every range came
      wait_until(next_start);
      continue;
    }
    const std::size_t running_before = requests_out_.size();
    int running = 0;
    if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) {
      decide(FetchStatus::kFailed, "the HTTP library failed");
      break;
    }
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_.get(), &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      Request* r = nullptr;
      curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &r);
      const CURLcode rc = m->data.result;
      curl_multi_remove_handle(multi_.get(), m->easy_handle);
      const auto it = std::find_if(requests_out_.begin(), requests_out_.end(),
                                   [&](const auto& p) { return p.get() == r; });
      if (it == requests_out_.end()) continue;
      const std::unique_ptr<Request> done = std::move(*it);
      requests_out_.erase(it);
      if (!finish(*done, rc)) break;
    }
    if (decided_) break;
    // Cancelled requests leave at once, without waiting for their next bytes.
    for (auto it = requests_out_.begin(); it != requests_out_.end();) {
      if ((*it)->cancelled) {
        curl_multi_remove_handle(multi_.get(), (*it)->easy.get());
        it = requests_out_.erase(it);
      } else {
        ++it;
      }
    }
    // A finished request makes room for the next at once.
    if (requests_out_.size() < running_before) continue;
    curl_multi_poll(multi_.get(), nullptr, 0, poll_ms(next_start), nullptr);
  }
  drop_requests();
  sink_ = nullptr;
  return status_;
}

// A GET of a whole file, run to its end before the next.
struct Get : Exchange {
  BodySink* sink = nullptr;
  bool judged = false;
  Judgement judgement;
  bool refused = false;
};

extern "C" std::size_t on_get_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* g = static_cast<Get*>(user);
  if (!g->judged) {
    g->body_started = true;
    g->judged = true;
    g->judgement = judge(g->head, {}, 0, {}, was_redirected(g->easy.get()));
    if (g->judgement.verdict != Verdict::kWhole) return 0;
  }
  if (!g->sink->take({reinterpret_cast<const std::uint8_t*>(data), size * n})) {
    g->refused = true;
    return 0;
  }
  return size * n;
}

}  // namespace

std::unique_ptr<RangeSource> open_http_source(const std::string& url,
                                              const TransportOptions& options, std::string& why) {
  auto source = std::make_unique<HttpSource>(url, options);
  if (!source->open(why)) return nullptr;
  return source;
}

bool http_get(const std::string& url, const TransportOptions& options, BodySink& sink,
              std::string& why) {
  if (!curl_ready()) {
    why = "the HTTP library could not be set up";
    return false;
  }
  for (unsigned failures = 0;; ++failures) {
    Get g;
    g.sink = &sink;
    g.easy.reset(curl_easy_init());
    if (!g.easy || !configure(g.easy.get(), url, options, g, on_get_body, &g)) {
      why = "the HTTP library refused the request";
      return false;
    }
    sink.restart();
    const CURLcode rc = curl_easy_perform(g.easy.get());
    if (g.refused) {
      why = sink.why();
      return false;
    }
    if (!g.judged && rc == CURLE_OK) {
      g.judged = true;
      g.judgement = judge(g.head, {}, 0, {}, was_redirected(g.easy.get()));
    }
    std::string failure;
    std::uint64_t wait = 0;
    if (g.judged && g.judgement.verdict != Verdict::kWhole) {
      // Each attempt starts from the URL itself: a redirect is resolved anew.
      if (g.judgement.verdict != Verdict::kRetry && g.judgement.verdict != Verdict::kReresolve) {
        why = g.judgement.why;
        return false;
      }
      failure = g.judgement.why;
      wait = g.judgement.wait;
    } else if (rc == CURLE_OK) {
      if (sink.whole()) return true;
      failure = "the answer was cut short";
    } else if (!transient(rc)) {
      why = curl_failure(rc, g.error);
      return false;
    } else {
      failure = curl_failure(rc, g.error);
    }
    if (wait > kMaxRetryAfter) {
      why = too_long(failure, wait);
      return false;
    }
    if (failures >= options.retries) {
      why = given_up(failure, failures);
      return false;
    }
    wait_ms(retry_delay_ms(failures + 1, wait));
  }
}

}  // namespace tald
