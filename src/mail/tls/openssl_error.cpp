/*
 * Turns a queued OpenSSL error into text and empties the thread's queue, so leftovers cannot
 * colour a later failure.
 */
#include "mail/tls/openssl_error.h"

#include <openssl/err.h>

namespace velta::tls {

std::string openssl_error_text(const std::string& fallback) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return fallback;
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

}  // namespace velta::tls
