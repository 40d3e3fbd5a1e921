#pragma once
// The built-in trust anchors (DER certificates), embedded at build time from
// Debian's ca-certificates bundle. Shared by the TLS clients and S/MIME path
// validation; never read from the system at run time.

#include <span>

namespace velta::tls {

std::span<const std::span<const unsigned char>> builtin_root_ders();

}  // namespace velta::tls
