/*
 * Formats tald-publish's own messages on standard error through the shared msg::say; the argument
 * errors leave the --help hint to their caller.
 */
#include "publish/publish_messages.h"

#include "common/messages.h"

namespace tald::publish_msg {

using msg::say;

void try_help() { say("Try 'tald-publish --help' for more information.\n"); }

void invalid_option(const char* text) { say("Invalid option: %s\n", text); }

void missing_number(const char* option) { say("Option %s needs a number of bytes\n", option); }

// Used when no name or more than two names are given.
void wrong_names() { say("Give the good copy, and the index to write if not GOOD.tald\n"); }

void invalid_block_size(const char* text, std::uint32_t max) {
  say("Invalid block size (%s): give a number of bytes from 1 to %u\n", text,
      static_cast<unsigned>(max));
}

void invalid_segment_size(const char* text, std::uint32_t block_size, std::uint64_t max) {
  say("Invalid segment size (%s): give a multiple of the block size (%u) up to %u\n", text,
      static_cast<unsigned>(block_size), static_cast<unsigned>(max));
}

}  // namespace tald::publish_msg
