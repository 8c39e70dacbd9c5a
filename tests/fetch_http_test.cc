// tald-fetch against web servers on 127.0.0.1, through its binary: nginx,
// lighttpd, python's http.server and a server of our own that misbehaves
// on request (tests/http/). A server that cannot be started skips the tests
// that need it, saying why.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/bytes.h"
#include "support/run.h"
#include "support/temp_dir.h"

namespace tald::testing {
namespace {

constexpr std::size_t kBlock = 16384;
constexpr std::size_t kGoodSize = 4 << 20;  // 256 blocks in 4 segments
const std::string kServe = std::string(TALD_HTTP_DIR) + "/serve.py";

// How long a server may take to come up.
constexpr auto kStartLimit = std::chrono::seconds(40);

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// One server, up from construction to destruction.
class Server {
 public:
  Server(const std::string& kind, const std::string& root, const std::string& state,
         const std::vector<std::string>& extra = {})
      : kind_(kind), state_(state) {
    std::vector<std::string> args = {kServe, kind, root, state};
    args.insert(args.end(), extra.begin(), extra.end());
    for (const std::string& a : extra) scheme_ = a == "--tls" ? "https" : scheme_;
    pid_ = spawn_program(TALD_PYTHON, args, state + ".err");
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (file_exists(state + "/port")) {
        port_ = std::stoi(read_file(state + "/port"));
        return;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        why_ = kind + ": " + (file_exists(state + ".err") ? read_file(state + ".err") : "exited");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why_ = kind + " did not come up in time";
  }

  ~Server() { stop(); }

  // Stops it: some servers write their log out only then.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      wait_for(pid_);
      pid_ = -1;
    }
  }

  bool up() const { return port_ != 0; }
  const std::string& why() const { return why_; }
  std::string url(const std::string& path) const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }
  int port() const { return port_; }
  // What it logged of the requests it served.
  std::string log() const {
    const std::string path = state_ + (kind_ == "fault" ? "/requests.log" : "/access.log");
    return file_exists(path) ? read_file(path) : "";
  }

 private:
  std::string kind_;
  std::string state_;
  std::string scheme_ = "http";
  pid_t pid_ = -1;
  int port_ = 0;
  std::string why_;
};

#define SKIP_UNLESS_UP(server)                          \
  do {                                                  \
    if (!(server).up()) GTEST_SKIP() << (server).why(); \
  } while (false)

RunResult fetch(const std::vector<std::string>& args) {
  return run_program(TALD_FETCH_BINARY, args);
}

void publish(const std::string& path) {
  const RunResult r = run_program(TALD_PUBLISH_BINARY, {path});
  ASSERT_EQ(r.status, 0) << r.err;
}

std::string make_good(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  return random_bytes(rng, size);
}

// The good copy with a byte changed in each of the blocks.
std::string damaged(std::string bytes, const std::vector<std::size_t>& blocks) {
  for (std::size_t b : blocks) bytes[b * kBlock + 100] ^= 0x5a;
  return bytes;
}

// A folder served as the root, with good.img and its index; the damaged
// copy beside it.
class FetchHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    good_ = make_good(kGoodSize, 7);
    std::filesystem::create_directory(root());
    write_file(root() + "/good.img", good_);
    publish(root() + "/good.img");
  }

  std::string root() const { return dir_.path("root"); }
  std::string bad() const { return dir_.path("bad.img"); }
  void damage(const std::vector<std::size_t>& blocks) { write_file(bad(), damaged(good_, blocks)); }

  TempDir dir_;
  std::string good_;
};

// ---- Real servers: the ranges fetched, and nothing else.

class RealServer : public FetchHttp, public ::testing::WithParamInterface<const char*> {};

TEST_P(RealServer, RepairsTheDamagedBlocksOnly) {
  const std::string kind = GetParam();
  Server server(kind, root(), dir_.path("state"));
  SKIP_UNLESS_UP(server);
  damage({10, 100, 200});
  const RunResult r = fetch({bad(), server.url("good.img")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(bad()), good_);
  EXPECT_TRUE(contains(r.out, "3 blocks fetched (48.0 KiB)")) << r.out;
  if (kind == "python") {
    // Every answer is the whole file: read once, as far as the last block.
    EXPECT_EQ(r.err, "Source " + server.url("good.img") +
                         " serves no ranges: reading its whole file once, keeping only the "
                         "blocks needed\n");
  } else {
    EXPECT_EQ(r.err, "");
    server.stop();
    EXPECT_EQ(count_of(server.log(), " 206 "), 3u) << server.log();
  }
  EXPECT_FALSE(file_exists(bad() + ".tald-part"));
  EXPECT_EQ(temp_files(dir_.root()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServer,
                         ::testing::Values("nginx", "lighttpd", "python", "fault"),
                         [](const auto& info) { return std::string(info.param); });

// ---- What a server does wrong, and what tald-fetch makes of it.

struct FaultCase {
  const char* name;
  const char* query;  // picks the fault (tests/http/fault_server.py)
  bool honest_mirror;
  std::vector<std::string> options;
  int status;
  const char* said;  // a part of standard error; "" for nothing said
  bool repaired;     // else the file is untouched
};

TEST_F(FetchHttp, EachFaultOfAServerIsRetriedRefusedOrSaid) {
  Server server("fault", root(), dir_.path("state"));
  SKIP_UNLESS_UP(server);
  const std::vector<FaultCase> cases = {
      {"whole file", "fault=whole", false, {}, 0, "serves no ranges", true},
      {"wrong range",
       "fault=wrong-range",
       false,
       {"--jobs", "1"},
       3,
       "answered bytes 163841-196608 to a request for bytes 163840-196607\n",
       false},
      {"wrong range, honest mirror",
       "fault=wrong-range",
       true,
       {},
       0,
       "to a request for bytes",
       true},
      {"wrong total",
       "fault=wrong-total",
       false,
       {},
       1,
       "is not the good copy of the index: it is 4194305 bytes long, the index says 4194304",
       false},
      {"cut short twice", "fault=short&times=2", false, {}, 0, "", true},
      {"reset twice", "fault=reset&times=2", false, {}, 0, "", true},
      {"503 with Retry-After", "fault=status&arg=503&ra=1&times=2", false, {}, 0, "", true},
      {"429 with Retry-After", "fault=status&arg=429&ra=1&times=1", false, {}, 0, "", true},
      {"Retry-After too long",
       "fault=status&arg=503&ra=3600",
       false,
       {},
       3,
       "the server answered HTTP 503, asking to wait 3600 seconds",
       false},
      {"404", "fault=status&arg=404", false, {}, 3, "the server answered HTTP 404\n", false},
      {"503 past the retries",
       "fault=status&arg=503",
       false,
       {"--retries", "1"},
       3,
       "the server answered HTTP 503 (after 1 retry)",
       false},
      {"503 past the retries, honest mirror",
       "fault=status&arg=503",
       true,
       {"--retries", "0"},
       0,
       "the server answered HTTP 503\n",
       true},
      {"slow drip", "fault=drip&arg=5", false, {}, 0, "", true},
      {"expiring redirect", "fault=redirect&arg=1", false, {"--jobs", "1"}, 0, "", true},
      {"redirect to ftp",
       "fault=location&arg=ftp://127.0.0.1/good.img",
       false,
       {},
       3,
       "ftp",
       false},
      {"redirect loop", "fault=loop", false, {}, 3, "redirects", false},
      {"signed query", "sig=abc%2Fdef", false, {}, 0, "", true},
      {"index 404",
       "fault=status&arg=404&on=index",
       false,
       {},
       2,
       ".tald?fault=status&arg=404&on=index: the server answered HTTP 404\n",
       false},
      {"index longer than its header says",
       "fault=too-long&arg=8&on=index",
       false,
       {},
       2,
       "longer than its header says",
       false},
      {"index busy once", "fault=status&arg=503&ra=1&times=1&on=index", false, {}, 0, "", true},
  };
  // Blocks 10 and 11 in one range, 150 in another segment.
  const std::string bad_bytes = damaged(good_, {10, 11, 150});
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(bad(), bad_bytes);
    std::vector<std::string> args = {bad(), server.url("good.img?") + c.query};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (c.honest_mirror) {
      args.push_back("--mirror");
      args.push_back(server.url("good.img"));
    }
    const RunResult r = fetch(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (*c.said == '\0') {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(contains(r.err, c.said)) << r.err;
    }
    EXPECT_EQ(read_file(bad()), c.repaired ? good_ : bad_bytes);
    // What came stays for the next run only when something is missing.
    if (c.repaired || c.status == 2) {
      EXPECT_FALSE(file_exists(bad() + ".tald-part"));
    }
    std::filesystem::remove(bad() + ".tald-part");
    EXPECT_EQ(temp_files(dir_.root()), std::vector<std::string>{});
  }
  // The expired redirect was asked for again from the original URL.
  const std::string log = server.log();
  EXPECT_TRUE(contains(log, "/good.img 403 ")) << log;
  EXPECT_GE(count_of(log, "fault=redirect&arg=1 302"), 2u) << log;
}

TEST_F(FetchHttp, AStalledTransferFailsAfterThirtySeconds) {
  Server server("fault", root(), dir_.path("state"));
  SKIP_UNLESS_UP(server);
  damage({10});
  const RunResult r = fetch({bad(), server.url("good.img?fault=stall"), "--retries", "0",
                             "--mirror", server.url("good.img")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(
      r.err, "Can't read from source " + server.url("good.img?fault=stall") + ": no progress: "))
      << r.err;
  EXPECT_EQ(read_file(bad()), good_);
}

// The good copy is replaced on the server after the first request: noticed
// whether the server honours If-Range (a 200 of the new copy) or not (a 206
// of it), and the file is left alone.
class ReplacedCopy : public FetchHttp, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReplacedCopy, StopsTheRunAndTheRerunStartsAfresh) {
  Server server("fault", root(), dir_.path("state"));
  SKIP_UNLESS_UP(server);
  const std::string next = make_good(kGoodSize, 8);
  write_file(root() + "/good.img.new", next);
  const std::string bad_bytes = damaged(good_, {10, 100, 200});
  write_file(bad(), bad_bytes);
  const std::string url = server.url("good.img?fault=change&times=1&arg=") + GetParam();
  const RunResult r = fetch({bad(), url, "--jobs", "1"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(contains(r.err, "Source " + url +
                                  " is not the good copy of the index: it changed during the run "
                                  "(ETag \""))
      << r.err;
  EXPECT_EQ(read_file(bad()), bad_bytes);
  EXPECT_TRUE(file_exists(bad() + ".tald-part"));

  // Published anew: what was staged of the old copy goes.
  std::filesystem::rename(root() + "/good.img.new", root() + "/good.img");
  publish(root() + "/good.img");
  const RunResult again = fetch({bad(), server.url("good.img")});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "Discarding " + bad() + ".tald-part: it holds data of another index\n");
  EXPECT_EQ(read_file(bad()), next);
}

INSTANTIATE_TEST_SUITE_P(IfRange, ReplacedCopy, ::testing::Values("honoured", "ignore-if-range"),
                         [](const auto& info) {
                           return std::string(info.param) == "honoured" ? "Honoured" : "Ignored";
                         });

// CRC-32 of bytes, then the four bytes at `at` changed so that it is
// `target` again: a block that passes every CRC check and still lies.
void forge_crc(std::string& bytes, std::size_t at, std::uint32_t target) {
  std::uint32_t table[256];
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  // Each table entry has its own top byte: walking back from the register
  // wanted after the four bytes finds the entry each of them selects.
  std::uint8_t index[4];
  std::uint32_t reg = ~target;
  for (int k = 3; k >= 0; --k) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      if (table[i] >> 24 == reg >> 24) {
        index[k] = static_cast<std::uint8_t>(i);
        reg = (reg ^ table[i]) << 8;
        break;
      }
    }
  }
  std::uint32_t c = ~crc_of(bytes.substr(0, at));
  for (int k = 0; k < 4; ++k) {
    bytes[at + k] = static_cast<char>((c ^ index[k]) & 0xFF);
    c = table[index[k]] ^ (c >> 8);
  }
}

TEST(ForgeCrc, KeepsTheCrcOfOtherBytes) {
  std::mt19937 rng(3);
  std::string block = random_bytes(rng, kBlock);
  const std::uint32_t crc = crc_of(block);
  std::string lie = block;
  lie[0] ^= 1;
  forge_crc(lie, kBlock - 4, crc);
  EXPECT_NE(lie, block);
  EXPECT_EQ(crc_of(lie), crc);
}

// A mirror whose block has the right CRC-32 and other bytes: caught by its
// segment's SHA-256, repaired from an honest mirror, else refused.
TEST_F(FetchHttp, ALyingMirrorIsCaughtByTheSegmentDigest) {
  std::string lie = good_;
  const std::size_t b = 20;
  lie[b * kBlock] ^= 0x01;
  forge_crc(lie, b * kBlock + 64, crc_of(good_.substr(b * kBlock, kBlock)));
  write_file(root() + "/lie.img", lie);
  Server server("fault", root(), dir_.path("state"));
  SKIP_UNLESS_UP(server);
  const std::string bad_bytes = damaged(good_, {b});
  const std::string index = server.url("good.img.tald");

  write_file(bad(), bad_bytes);
  RunResult r = fetch({bad(), server.url("lie.img"), "--index", index});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "Source " + server.url("lie.img") +
                       " gave data that does not match the index (1 segment)\n"
                       "No source gave data matching the index: " +
                       bad() + " is untouched\n");
  EXPECT_EQ(read_file(bad()), bad_bytes);

  r = fetch({bad(), server.url("lie.img"), "--index", index, "--mirror", server.url("good.img")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(bad()), good_);
}

// Two damaged blocks at most 128 KiB apart are asked for as one range;
// further apart, as two.
TEST_F(FetchHttp, NeighbouringRangesAreMergedWhenTheGapIsSmall) {
  Server server("fault", root(), dir_.path("state"));
  SKIP_UNLESS_UP(server);
  const struct {
    std::vector<std::size_t> blocks;
    const char* plan;
  } cases[] = {
      {{10, 13}, "2 blocks to fetch (64.0 KiB) in 1 range from "},   // 32 KiB apart
      {{10, 19}, "2 blocks to fetch (160.0 KiB) in 1 range from "},  // 128 KiB apart
      {{10, 20}, "2 blocks to fetch (32.0 KiB) in 2 ranges from "},  // 144 KiB apart
      {{10, 200}, "2 blocks to fetch (32.0 KiB) in 2 ranges from "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plan);
    damage(c.blocks);
    const RunResult r = fetch({bad(), server.url("good.img"), "--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, c.plan)) << r.out;
  }
}

// A run killed mid-fetch keeps what came; the next asks for less.
TEST_F(FetchHttp, ResumesAfterSigkillFetchingLess) {
  Server server("fault", root(), dir_.path("state"));
  SKIP_UNLESS_UP(server);
  std::vector<std::size_t> blocks;
  for (std::size_t b = 0; b < 256; b += 16) blocks.push_back(b);
  damage(blocks);
  // One range at a time, each in 1 KiB pieces 5 ms apart: 16 ranges of
  // about 80 ms each.
  const pid_t pid = spawn_program(TALD_FETCH_BINARY,
                                  {bad(), server.url("good.img?fault=drip&arg=5"), "--jobs", "1"});
  // Killed once the server has sent six of them whole.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline && count_of(server.log(), " 206 ") < 6) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  EXPECT_EQ(wait_for(pid), 128 + SIGKILL);
  ASSERT_TRUE(file_exists(bad() + ".tald-part"));

  const RunResult r = fetch({bad(), server.url("good.img")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(bad()), good_);
  // "N blocks fetched": fewer than the 16 damaged.
  const std::size_t n = std::stoul(r.out.substr(r.out.find(": ") + 2));
  EXPECT_LE(n, 11u) << r.out;
  EXPECT_GT(n, 0u) << r.out;
}

// What was verified must still be what lies in the file when it is written:
// one written to, or put in its place, while the blocks came is left as it
// is, and the next run repairs it with what was kept.
TEST_F(FetchHttp, AFileChangedDuringTheRunIsNotWritten) {
  Server server("fault", root(), dir_.path("state"));
  SKIP_UNLESS_UP(server);
  std::vector<std::size_t> blocks;
  for (std::size_t b = 0; b < 256; b += 16) blocks.push_back(b);
  const struct {
    const char* name;
    bool replaced;  // else written in place
  } cases[] = {{"written in place", false}, {"replaced by another file", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    damage(blocks);
    std::string changed = damaged(good_, blocks);
    changed[kBlock + 7] ^= 1;  // a block that matched when it was read
    const std::size_t answered = count_of(server.log(), " 206 ");
    // 16 ranges of about 80 ms each, one at a time.
    const std::string err = dir_.path("err");
    const pid_t pid = spawn_program(
        TALD_FETCH_BINARY, {bad(), server.url("good.img?fault=drip&arg=5"), "--jobs", "1"}, err);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline &&
           count_of(server.log(), " 206 ") < answered + 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (c.replaced) {
      write_file(bad() + ".new", changed);
      std::filesystem::rename(bad() + ".new", bad());
    } else {
      write_file(bad(), changed);
    }
    EXPECT_EQ(wait_for(pid), 4);
    EXPECT_EQ(read_file(err),
              "Can't read from file " + bad() + ": File changed while it was read\n");
    EXPECT_TRUE(read_file(bad()) == changed);
    EXPECT_TRUE(file_exists(bad() + ".tald-part"));

    const RunResult r = fetch({bad(), server.url("good.img")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(bad()) == good_);
    EXPECT_FALSE(file_exists(bad() + ".tald-part"));
  }
}

// libcurl's conventions: http_proxy names a proxy for http:// URLs.
TEST_F(FetchHttp, HttpProxyFromTheEnvironment) {
  Server proxy("fault", root(), dir_.path("state"));
  SKIP_UNLESS_UP(proxy);
  damage({10});
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  setenv("http_proxy", proxy_url.c_str(), 1);
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  const RunResult r = fetch({bad(), "http://tald-test.invalid/good.img"});
  unsetenv("http_proxy");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(bad()), good_);
  EXPECT_TRUE(contains(proxy.log(), "GET http://tald-test.invalid/good.img 206 ")) << proxy.log();
}

// HTTPS through nginx with a CA made here: trusted with --cacert, over
// HTTP/2; refused without.
TEST_F(FetchHttp, HttpsWithATestCa) {
  const std::string ca = dir_.path("ca");
  std::filesystem::create_directory(ca);
  write_file(ca + "/ext.cnf", "subjectAltName=IP:127.0.0.1\n");
  const std::vector<std::vector<std::string>> steps = {
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", ca + "/ca.key", "-out", ca + "/ca.pem", "-days", "2", "-subj",
       "/CN=tald test CA"},
      {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       ca + "/server.key", "-out", ca + "/server.csr", "-subj", "/CN=127.0.0.1"},
      {"x509", "-req", "-in", ca + "/server.csr", "-CA", ca + "/ca.pem", "-CAkey", ca + "/ca.key",
       "-CAcreateserial", "-out", ca + "/server.pem", "-days", "2", "-extfile", ca + "/ext.cnf"},
  };
  for (const auto& step : steps) {
    const RunResult made = run_program(TALD_OPENSSL, step);
    if (made.status != 0) GTEST_SKIP() << "openssl could not make a test CA: " << made.err;
  }
  Server server("nginx", root(), dir_.path("state"),
                {"--tls", ca + "/server.pem", ca + "/server.key"});
  SKIP_UNLESS_UP(server);
  damage({10, 200});

  RunResult r = fetch({bad(), server.url("good.img"), "--cacert", ca + "/ca.pem"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(bad()), good_);
  EXPECT_EQ(count_of(server.log(), " 206 "), 2u) << server.log();
  EXPECT_EQ(count_of(server.log(), " HTTP/2.0"), 3u) << server.log();

  damage({10});
  r = fetch({bad(), server.url("good.img"), "--index", root() + "/good.img.tald"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(contains(r.err, "Can't read from source " + server.url("good.img") + ": ")) << r.err;
  EXPECT_TRUE(contains(r.err, "certificate")) << r.err;
  // The index too.
  r = fetch({bad(), server.url("good.img")});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, "certificate")) << r.err;
  EXPECT_EQ(read_file(bad()), damaged(good_, {10}));
}

// Writes bytes at `at` into path, which is otherwise a hole.
void write_at(const std::string& path, std::uint64_t at, const std::string& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good()) << path;
}

// Positions and sizes past 2 and 4 GiB, through a real server: a sparse
// good copy, damaged just past each.
TEST_F(FetchHttp, RepairsPastFourGiB) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  constexpr std::uint64_t kSize = 4 * kGiB + 65536;
  const std::string big = root() + "/big.img";
  const std::string data = make_good(1 << 20, 9);
  for (const std::string& path : {big, bad()}) {
    write_file(path, "");
    std::filesystem::resize_file(path, kSize);
    write_at(path, 2 * kGiB, data);
    write_at(path, kSize - 65536, data.substr(0, 65536));
  }
  publish(big);
  write_at(bad(), 2 * kGiB + 5000, "damage");
  write_at(bad(), 4 * kGiB + 5000, "damage");
  Server server("nginx", root(), dir_.path("state"));
  SKIP_UNLESS_UP(server);
  const RunResult r = fetch({bad(), server.url("big.img")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "2 blocks fetched (32.0 KiB) in 2 requests")) << r.out;
  server.stop();
  const std::string log = server.log();
  EXPECT_TRUE(contains(log, "\"bytes=2147483648-2147500031\"")) << log;
  EXPECT_TRUE(contains(log, "\"bytes=4294967296-4294983679\"")) << log;
  std::ifstream in(bad(), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(2 * kGiB));
  std::string back(data.size(), '\0');
  in.read(back.data(), static_cast<std::streamsize>(back.size()));
  EXPECT_EQ(back, data);
  EXPECT_EQ(std::filesystem::file_size(bad()), kSize);
}

TEST(FetchHttpOptions, RefusesValuesOutOfRange) {
  const struct {
    std::vector<std::string> args;
    const char* said;
  } cases[] = {
      {{"--jobs", "0"}, "Invalid --jobs (0): give a number from 1 to 64\n"},
      {{"--jobs", "65"}, "Invalid --jobs (65): give a number from 1 to 64\n"},
      {{"--jobs=4k"}, "Invalid --jobs (4k): give a number from 1 to 64\n"},
      {{"--retries", "101"}, "Invalid --retries (101): give a number from 0 to 100\n"},
      {{"--retries", "-1"}, "Invalid --retries (-1): give a number from 0 to 100\n"},
      {{"--cacert", ""}, "Invalid --cacert: an empty name\n"},
      {{"--cacert"}, "Option --cacert needs a value\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"bad.img", "http://127.0.0.1:9/good.img"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = fetch(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string(c.said) + "Try 'tald-fetch --help' for more information.\n");
  }
}

}  // namespace
}  // namespace tald::testing
