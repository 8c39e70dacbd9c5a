// What tald-fetch says about web servers as it reads them.
#ifndef TALD_FETCH_HTTP_MESSAGES_H_
#define TALD_FETCH_HTTP_MESSAGES_H_

namespace tald::http_msg {

// The server answered a range with the whole file: not an error.
void whole_file(const char* source);

}  // namespace tald::http_msg

#endif  // TALD_FETCH_HTTP_MESSAGES_H_
