/*
 * Parses tald-publish's command line into a PublishCommand and prints its help and version text.
 * parse_publish_args hands each option to the take_option callback, collects the remaining names,
 * then checks how many names there are, the block size, and the segment size against the block
 * size in effect. Each usage error prints its own message and then the --help hint through fail().
 * When INDEX is not given, its name is built in the caller's string, which cmd.index then points
 * into.
 */
#include "publish/publish_args.h"

#include <cstdio>
#include <string_view>

#include "cli/usage.h"
#include "common/long_options.h"
#include "index/index_format.h"
#include "publish/publish_messages.h"

namespace tald {

namespace {

// Every usage error ends here, so its own message is always followed by the pointer to --help.
PublishParse fail() {
  publish_msg::try_help();
  return PublishParse::kFailed;
}

}  // namespace

PublishParse parse_publish_args(int argc, char* const* argv, std::string& index_name,
                                PublishCommand& cmd) {
  const char* files[2] = {};
  int file_count = 0;
  const char* block = nullptr;
  const char* segment = nullptr;
  PublishParse result = PublishParse::kRun;
  // result is set before every false so that the caller can tell a stop for help or version from a
  // failure. It is set to kFailed first, so any other stop counts as a failure.
  const auto take_option = [&](int& i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help" || arg == "--version") {
      result = arg == "--version" ? PublishParse::kVersion : PublishParse::kHelp;
      return false;
    }
    result = PublishParse::kFailed;
    // Each known option is tried in turn: kNo moves on to the next, and an argument that matches
    // none is reported as invalid.
    for (const auto& [option, target] : {std::pair{"--block", &block}, {"--segment", &segment}}) {
      switch (match_option(argc, argv, i, option, *target)) {
        case OptionMatch::kNo:
          continue;
        case OptionMatch::kMissing:
          publish_msg::missing_number(option);
          return false;
        case OptionMatch::kValue:
          return true;
      }
    }
    publish_msg::invalid_option(argv[i]);
    return false;
  };
  if (!walk_arguments(argc, argv, files, file_count, take_option)) {
    // Help and version stop the walk without the try-help line; only a failure adds it.
    return result == PublishParse::kFailed ? fail() : result;
  }
  if (file_count < 1 || file_count > 2) {
    publish_msg::wrong_names();
    return fail();
  }
  if (block != nullptr) {
    const auto n = parse_number(block, 1, kMaxIndexBlock);
    if (!n) {
      publish_msg::invalid_block_size(block, kMaxIndexBlock);
      return fail();
    }
    cmd.block_size = static_cast<std::uint32_t>(*n);
  }
  // The segment is checked against the block size in effect, the default when --block is absent.
  // For example, --block 4096 --segment 10000 fails, since 10000 % 4096 is 1808.
  const std::uint32_t block_size = cmd.block_size != 0 ? cmd.block_size : kDefaultIndexBlock;
  if (segment != nullptr) {
    const auto n = parse_number(segment, 1, kMaxSegmentBytes);
    if (!n || *n % block_size != 0) {
      publish_msg::invalid_segment_size(segment, block_size, kMaxSegmentBytes);
      return fail();
    }
    cmd.segment_bytes = *n;
  }
  cmd.good = files[0];
  if (files[1] != nullptr) {
    cmd.index = files[1];
  } else {
    // index_name owns the default name, so it must outlive cmd, whose index points into it.
    index_name = std::string(files[0]) + ".tald";
    cmd.index = index_name.c_str();
  }
  return PublishParse::kRun;
}

void print_publish_help() {
  std::printf(
      "Usage: tald-publish GOOD [INDEX] [--block N] [--segment N]\n"
      "Writes the index of a good copy, to publish beside it: tald-fetch then\n"
      "repairs a damaged copy from wherever GOOD is served, fetching only the\n"
      "blocks that differ and proving the result by its SHA-256. The index holds\n"
      "the SHA-256 of GOOD and of each segment, and the CRC-32 of each block.\n"
      "INDEX defaults to GOOD's name with '.tald' appended. GOOD's SHA-256 is\n"
      "printed as sha256sum prints it.\n"
      "\n"
      "  --block N     blocks of N bytes, 1 to %u (default %u)\n"
      "  --segment N   segments of N bytes, a multiple of the block size, at\n"
      "                most %u (default: %u, or one block)\n"
      "  -h, --help    print this help and exit\n"
      "  --version     print the version and exit\n"
      "\n"
      "Exit status: 0 on success, 1 if GOOD cannot be read or INDEX written,\n"
      "2 on a usage error.\n",
      static_cast<unsigned>(kMaxIndexBlock), static_cast<unsigned>(kDefaultIndexBlock),
      static_cast<unsigned>(kMaxSegmentBytes), static_cast<unsigned>(kDefaultSegmentBytes));
}

void print_publish_version() {
  std::printf("tald-publish (%s) %s\n", kProductName, kVersion);
  std::puts("Free software under the MIT License; it comes with no warranty.");
}

}  // namespace tald
