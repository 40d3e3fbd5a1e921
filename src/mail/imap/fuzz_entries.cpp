/*
 * Checks the response framer and the modified UTF-7 converters against their own properties,
 * aborting the process on a mismatch. Frames are cut from the same input at several feeding steps
 * and the resulting lists compared, while text is converted there and back.
 */
#include "mail/imap/fuzz_entries.h"

#include <cstdlib>
#include <vector>

#include "mail/imap/modified_utf7.h"
#include "mail/imap/response_parser.h"

namespace velta::imap::fuzz {

namespace {

void check(bool holds) {
    // Unlike assert, this still stops the process when NDEBUG is defined.
    if (!holds) std::abort();
}

struct Frame {
    ResponseFramer::State state;
    std::size_t length;
    bool operator==(const Frame&) const = default;
};

// The frames of `bytes`, the framer fed growing prefixes `step` bytes apart
// (0: the whole rest at once).
std::vector<Frame> frames(std::string_view bytes, std::size_t step) {
    std::vector<Frame> out;
    const ParseLimits limits;
    // The cap of 64 frames bounds the work on long input.
    while (!bytes.empty() && out.size() < 64) {
        ResponseFramer framer(limits);
        ResponseFramer::Outcome o;
        // With a step of 7, 20 bytes are offered as prefixes of 7, 14 and 20; each scan sees the
        // frame from its start.
        for (std::size_t have = step == 0 ? bytes.size() : std::min(step, bytes.size());;
             have = std::min(bytes.size(), have + step)) {
            o = framer.scan(bytes.substr(0, have));
            if (o.state != ResponseFramer::State::NeedMore || have == bytes.size()) break;
        }
        // An unfinished or refused frame gets length 0, so only its state is compared.
        out.push_back({o.state, o.state == ResponseFramer::State::Complete ? o.length : 0});
        if (o.state != ResponseFramer::State::Complete) break;
        // A zero length would keep the loop from advancing.
        check(o.length > 0 && o.length <= bytes.size());
        (void)parse_response(bytes.substr(0, o.length), limits);
        bytes.remove_prefix(o.length);
    }
    return out;
}

}  // namespace

void responses(std::string_view bytes) {
    const auto whole = frames(bytes, 0);
    check(frames(bytes, 1) == whole);
    check(frames(bytes, 7) == whole);
}

void modified_utf7(std::string_view bytes) {
    if (auto text = mutf7_to_utf8(bytes)) {
        auto again = utf8_to_mutf7(*text);
        check(again.has_value());
        check(mutf7_to_utf8(*again) == text);
    }
    if (auto encoded = utf8_to_mutf7(bytes)) check(mutf7_to_utf8(*encoded) == std::string(bytes));
}

}  // namespace velta::imap::fuzz
