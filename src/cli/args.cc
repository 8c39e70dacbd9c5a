#include "cli/args.h"

#include <cstring>

#include "common/messages.h"
#include "patch/patch.h"

namespace tald {

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::uint32_t> parse_block_size(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size() || !is_digit(text[i])) return std::nullopt;
  std::uint64_t value = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  const auto magnitude = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - magnitude) : magnitude;
}

void derive_name(char (&buffer)[PATH_BUFFER_SIZE], const char* filename, std::string_view suffix) {
  const std::size_t room = PATH_BUFFER_SIZE - suffix.size() - 1;
  const std::size_t n = strnlen(filename, room);
  std::memcpy(buffer, filename, n);
  std::memcpy(buffer + n, suffix.data(), suffix.size());
  buffer[n + suffix.size()] = '\0';
}

bool parse_args(int argc, char* const* argv, NameBuffers& names, Command& cmd) {
  cmd = Command{};
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] != '-') {
      cmd.filename = arg;
      continue;
    }
    if (cmd.filename == nullptr) {
      msg::first_inform_file_name();
      return false;
    }
    if (cmd.action != Action::kNone) {
      msg::just_one_option();
      return false;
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
        } else {
          derive_name(names.first, cmd.filename, ".chk");
          cmd.checkfile = names.first;
        }
        break;
      case 'p':
        cmd.action = Action::kPatch;
        if (has_next) {
          cmd.checkfile = argv[++i];
          if (i + 1 < argc) cmd.patchfile = argv[++i];
        } else {
          derive_name(names.first, cmd.filename, ".chk");
          cmd.checkfile = names.first;
        }
        if (cmd.patchfile == nullptr) {
          derive_name(names.second, cmd.filename, ".patch");
          cmd.patchfile = names.second;
        }
        break;
      case 'f':
        cmd.action = Action::kFix;
        if (has_next) {
          cmd.patchfile = argv[++i];
        } else {
          derive_name(names.first, cmd.filename, ".patch");
          cmd.patchfile = names.first;
        }
        break;
      default:
        msg::invalid_option();
        return false;
    }
  }
  return true;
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
