#include "cli/args.h"

#include <cstring>

#include "common/messages.h"
#include "patch/patch.h"

namespace tald {

std::optional<std::uint32_t> parse_block_size(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool derive_name(char (&buffer)[PATH_BUFFER_SIZE], const char* filename, std::string_view suffix) {
  const std::size_t room = PATH_BUFFER_SIZE - suffix.size() - 1;
  const std::size_t n = strnlen(filename, room + 1);
  if (n > room) return false;
  std::memcpy(buffer, filename, n);
  std::memcpy(buffer + n, suffix.data(), suffix.size());
  buffer[n + suffix.size()] = '\0';
  return true;
}

namespace {

// Points name at the derived name in buffer; false, reported, when
// filename is too long for it.
bool derive(char (&buffer)[PATH_BUFFER_SIZE], const char* filename, std::string_view suffix,
            const char*& name) {
  if (!derive_name(buffer, filename, suffix)) {
    msg::file_name_too_long(filename);
    return false;
  }
  name = buffer;
  return true;
}

}  // namespace

ParseResult parse_args(int argc, char* const* argv, NameBuffers& names, Command& cmd) {
  cmd = Command{};
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      cmd.filename = arg;
      continue;
    }
    if (cmd.filename == nullptr) {
      msg::first_inform_file_name();
      return ParseResult::kUsage;
    }
    if (cmd.action != Action::kNone) {
      msg::just_one_option();
      return ParseResult::kUsage;
    }
    const bool has_next = i + 1 < argc;
    switch (arg[1]) {
      case 'c':
        cmd.action = Action::kChecksum;
        if (arg[2] != '\0') {
          if (auto size = parse_block_size(arg + 2)) {
            cmd.block_size = *size;
          } else {
            msg::invalid_block_size(arg + 2, cmd.block_size);
          }
        }
        if (has_next) {
          cmd.checkfile = argv[++i];
        } else if (!derive(names.first, cmd.filename, ".chk", cmd.checkfile)) {
          return ParseResult::kFailed;
        }
        break;
      case 'p':
        cmd.action = Action::kPatch;
        if (has_next) {
          cmd.checkfile = argv[++i];
          if (i + 1 < argc) cmd.patchfile = argv[++i];
        } else if (!derive(names.first, cmd.filename, ".chk", cmd.checkfile)) {
          return ParseResult::kFailed;
        }
        if (cmd.patchfile == nullptr &&
            !derive(names.second, cmd.filename, ".patch", cmd.patchfile)) {
          return ParseResult::kFailed;
        }
        break;
      case 'f':
        cmd.action = Action::kFix;
        if (has_next) {
          cmd.patchfile = argv[++i];
        } else if (!derive(names.first, cmd.filename, ".patch", cmd.patchfile)) {
          return ParseResult::kFailed;
        }
        break;
      default:
        msg::invalid_option();
        return ParseResult::kUsage;
    }
  }
  return ParseResult::kOk;
}

int run_command(const Command& cmd) {
  switch (cmd.action) {
    case Action::kChecksum:
      return create_checksum_file(cmd.filename, cmd.checkfile, cmd.block_size);
    case Action::kPatch:
      return create_patch_file(cmd.filename, cmd.checkfile, cmd.patchfile);
    case Action::kFix:
      return apply_patch_file(cmd.filename, cmd.patchfile);
    case Action::kNone:
      break;
  }
  return -1;
}

}  // namespace tald
