/*
 * Prints, through msg::say, the notice that a source answered a range request with its whole file
 * instead of the range.
 */
#include "fetch/http_messages.h"

#include "common/messages.h"

namespace tald::http_msg {

void whole_file(const char* source) {
  msg::say(
      "Source %s serves no ranges: reading its whole file once, keeping only the blocks "
      "needed\n",
      source);
}

}  // namespace tald::http_msg
