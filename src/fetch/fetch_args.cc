/*
 * Turns the tald-fetch command line into a FetchCommand, or into a request for help, the version
 * or a failure. walk_arguments sorts the words: plain names fill a two-slot array, and each option
 * goes to take_option, which can end the walk by setting `result`. Once the walk is done,
 * parse_fetch_args checks the words together: the two modes excluded from each other, how many
 * names the mode needs, and that no mirror is empty. Only then does it fill in the file and the
 * source.
 */
#include "fetch/fetch_args.h"

#include <cstdio>
#include <string_view>

#include "cli/usage.h"
#include "common/long_options.h"
#include "fetch/fetch_messages.h"
#include "index/index_format.h"

namespace tald {

namespace {

// More requests in flight than this only burden the server; more retries
// than this only delay the next mirror.
constexpr std::uint64_t kMaxJobs = 64;
constexpr std::uint64_t kMaxRetries = 100;

// Every failed parse returns through here, so the hint to try --help follows the message that says
// what went wrong.
FetchParse fail() {
  fetch_msg::try_help();
  return FetchParse::kFailed;
}

// One option, argv[i]: false when it ends the parse, with `result` set.
bool take_option(int argc, char* const* argv, int& i, FetchCommand& cmd, bool& dry_run,
                 bool& verify, FetchParse& result) {
  const std::string_view arg = argv[i];
  if (arg == "-h" || arg == "--help" || arg == "--version") {
    result = arg == "--version" ? FetchParse::kVersion : FetchParse::kHelp;
    return false;
  }
  if (arg == "--dry-run" || arg == "--verify") {
    (arg == "--verify" ? verify : dry_run) = true;
    return true;
  }
  // Set before the value-taking options, so each `return false` below already reports a failure;
  // help and version set their own result above.
  result = FetchParse::kFailed;
  const char* value = nullptr;
  // Each name is tried against argv[i] in turn; kNo moves on to the next name, and kMissing means
  // the option was given without its value.
  for (const char* option :
       {"--sha256", "--index", "--mirror", "--jobs", "--retries", "--cacert"}) {
    const OptionMatch m = match_option(argc, argv, i, option, value);
    if (m == OptionMatch::kNo) continue;
    if (m == OptionMatch::kMissing) {
      fetch_msg::missing_value(option);
      return false;
    }
    const std::string_view name = option;
    if (name == "--sha256") {
      Sha256Digest digest;
      if (!parse_hex_digest(value, digest)) {
        fetch_msg::invalid_sha256(value);
        return false;
      }
      cmd.sha256 = digest;
    } else if (name == "--index") {
      cmd.index = value;
    } else if (name == "--jobs" || name == "--retries") {
      const bool jobs = name == "--jobs";
      // --jobs takes 1 to 64 and --retries 0 to 100, so "--retries 0" is accepted and "--jobs 0"
      // is refused.
      const auto n = parse_number(value, jobs ? 1 : 0, jobs ? kMaxJobs : kMaxRetries);
      if (!n) {
        fetch_msg::invalid_number(option, value, jobs ? 1 : 0, jobs ? kMaxJobs : kMaxRetries);
        return false;
      }
      (jobs ? cmd.transport.jobs : cmd.transport.retries) = static_cast<unsigned>(*n);
    } else if (name == "--cacert") {
      if (*value == '\0') {
        fetch_msg::empty_cacert();
        return false;
      }
      cmd.transport.cacert = value;
    } else {
      cmd.mirrors.emplace_back(value);
    }
    return true;
  }
  // The word matched none of the option names.
  fetch_msg::invalid_option(argv[i]);
  return false;
}

}  // namespace

FetchParse parse_fetch_args(int argc, char* const* argv, FetchCommand& cmd) {
  const char* files[2] = {};
  int file_count = 0;
  bool dry_run = false;
  bool verify = false;
  FetchParse result = FetchParse::kRun;
  // The callback returns false only when an option ends the parse, with `result` holding why.
  if (!walk_arguments(argc, argv, files, file_count, [&](int& i) {
        return take_option(argc, argv, i, cmd, dry_run, verify, result);
      })) {
    // Help and version pass through as they are; only a failure prints the hint.
    return result == FetchParse::kFailed ? fail() : result;
  }
  if (dry_run && verify) {
    fetch_msg::two_modes();
    return fail();
  }
  cmd.mode = verify ? FetchMode::kVerify : dry_run ? FetchMode::kDryRun : FetchMode::kRepair;
  // The good copy itself is read only to repair; the index alone will do
  // for the rest.
  const int needed = cmd.mode != FetchMode::kRepair && !cmd.index.empty() ? 1 : 2;
  if (file_count < needed || file_count > 2) {
    fetch_msg::wrong_names();
    return fail();
  }
  for (const std::string& m : cmd.mirrors) {
    if (m.empty()) {
      fetch_msg::empty_mirror();
      return fail();
    }
  }
  cmd.file = files[0];
  if (files[1] != nullptr) cmd.source = files[1];
  // With no --index, the index name comes from SOURCE, so an empty SOURCE leaves nothing to read.
  if (cmd.source.empty() && cmd.index.empty()) {
    fetch_msg::wrong_names();
    return fail();
  }
  return FetchParse::kRun;
}

// The exit statuses listed here are the kFetch constants of fetch.h.
void print_fetch_help() {
  std::printf(
      "Usage: tald-fetch FILE SOURCE [--sha256 HEX] [--index SOURCE] [--mirror SOURCE]...\n"
      "  or:  tald-fetch FILE [SOURCE] --index SOURCE --dry-run | --verify\n"
      "Repairs FILE from a good copy published with its index (tald-publish),\n"
      "fetching only the blocks that differ. Nothing is written into FILE until\n"
      "the whole repaired content hashes to the good copy's SHA-256; fetched data\n"
      "waits in FILE.tald-part, so that an interrupted run resumes. A missing FILE\n"
      "is created. SOURCE is a path, a file:// URL, or an http:// or https:// URL.\n"
      "\n"
      "  --sha256 HEX     the good copy's SHA-256, from a place you trust: an index\n"
      "                   of another copy is refused\n"
      "  --index SOURCE   the index (default: SOURCE with '.tald' appended)\n"
      "  --mirror SOURCE  another copy, for what SOURCE cannot give or gives wrong;\n"
      "                   may be repeated, tried in order\n"
      "  --jobs N         requests in flight to a server (default 4, at most 64)\n"
      "  --retries N      retries of a failed request before a server is given up\n"
      "                   (default 5, at most 100)\n"
      "  --cacert FILE    trust the certificates in FILE instead of the system's\n"
      "  --dry-run        report the ranges that would be fetched; write nothing\n"
      "  --verify         check FILE against the index alone: every block's CRC-32\n"
      "                   and the whole SHA-256; write nothing\n"
      "  -h, --help       print this help and exit\n"
      "  --version        print the version and exit\n"
      "\n"
      "Exit status: 0 repaired or already equal (verified with --verify), 1\n"
      "verification failed (FILE untouched), 2 usage or an index that cannot be\n"
      "read or is invalid, 3 a source could not be read (fetched data kept for the\n"
      "next run), 4 FILE cannot be read or written.\n");
}

void print_fetch_version() {
  std::printf("tald-fetch (%s) %s\n", kProductName, kVersion);
  std::puts("Free software under the MIT License; it comes with no warranty.");
}

}  // namespace tald
