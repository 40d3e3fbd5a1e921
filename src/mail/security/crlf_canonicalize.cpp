/*
 * Copies the input with a CR put before LFs that lack one, working from one LF to the next.
 */
#include "mail/security/crlf_canonicalize.h"

#include <cstring>

namespace velta::mail {

std::vector<std::uint8_t> crlf_canonicalize(ByteView bytes) {
    std::vector<std::uint8_t> out;
    // Room for about one added CR per 32 input bytes; denser line ends just make the vector grow.
    out.reserve(bytes.size() + bytes.size() / 32 + 1);
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    // Whole runs up to each LF are copied at once.
    while (p < end) {
        const auto* lf = static_cast<const std::uint8_t*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!lf) {
            out.insert(out.end(), p, end);
            break;
        }
        out.insert(out.end(), p, lf);
        // The first test keeps lf[-1] from reading before the buffer.
        if (lf == bytes.data() || lf[-1] != '\r') out.push_back('\r');
        out.push_back('\n');
        p = lf + 1;
    }
    return out;
}

}  // namespace velta::mail
