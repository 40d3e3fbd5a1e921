/*
 * Streams a byte view with bare LFs widened to CR LF, keeping its position and any LF still to be
 * written between calls, so output may be cut anywhere.
 */
#include "mail/security/crlf_canonical_reader.h"

#include <algorithm>
#include <cstring>

namespace velta::mail {

std::size_t crlf_canonical_size(ByteView bytes, bool after_cr) {
    std::size_t added = 0;
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    while (p < end) {
        const auto* lf = static_cast<const std::uint8_t*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!lf) break;
        // At the first byte there is no lf[-1] to look at, so after_cr stands in for it.
        if (lf == bytes.data() ? !after_cr : lf[-1] != '\r') ++added;
        p = lf + 1;
    }
    return bytes.size() + added;
}

std::size_t CrlfCanonicalReader::read(std::span<std::uint8_t> out) {
    std::size_t n = 0;
    while (n < out.size()) {
        // Comes before the end-of-input test: when the input ends in a bare LF, pos_ is already at
        // the end while this byte is outstanding.
        if (lf_owed_) {
            out[n++] = '\n';
            lf_owed_ = false;
            continue;
        }
        if (pos_ == in_.size()) break;
        const std::size_t take = std::min(out.size() - n, in_.size() - pos_);
        const std::uint8_t* from = in_.data() + pos_;
        const auto* lf = static_cast<const std::uint8_t*>(std::memchr(from, '\n', take));
        if (!lf) {
            std::memcpy(out.data() + n, from, take);
            n += take;
            pos_ += take;
            continue;
        }
        // The run before the LF fits, with room for one byte after it.
        const auto run = static_cast<std::size_t>(lf - from);
        std::memcpy(out.data() + n, from, run);
        n += run;
        pos_ += run + 1;
        if (lf == in_.data() ? after_cr_ : lf[-1] == '\r') {
            out[n++] = '\n';
        } else {
            // There may be room for this byte alone: "a\nb" read in twos gives "a\r", then "\nb".
            out[n++] = '\r';
            lf_owed_ = true;
        }
    }
    return n;
}

}  // namespace velta::mail
