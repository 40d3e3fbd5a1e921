#pragma once
// A secret held in a string (a password, a token entry's text) overwritten
// before its memory is released or reused.

#include <openssl/crypto.h>

#include <optional>
#include <string>

namespace velta {

inline void wipe_secret(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

// The same, and none left.
inline void wipe_secret(std::optional<std::string>& s) {
    if (s) wipe_secret(*s);
    s.reset();
}

}  // namespace velta
