/*
 * Turns the oldest queued OpenSSL error into text and empties the queue.
 */
#include "security/OpenSSLPtr.h"

#include <openssl/err.h>

std::string takeOpenSSLError() {
  unsigned long code = ERR_get_error();
  // Clearing after the pop drops any later errors, so they cannot surface in a later call's
  // message.
  ERR_clear_error();
  if (code == 0) return {};
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}
