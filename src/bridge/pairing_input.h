#pragma once
// The pairing text the user pastes from the web client:
// "corvane-web:" + channel + ":" + the fingerprint of the web client's key,
// each part 22 characters of base64url. Anything else is a code to resolve.

#include <optional>
#include <string>
#include <string_view>

namespace velta::bridge {

struct PairingInput {
    std::string channel;
    std::string fingerprint;
    bool operator==(const PairingInput&) const = default;
};

// White space around the text is ignored; none when it is not a pairing text.
std::optional<PairingInput> bridge_parse_pairing_input(std::string_view input);

}  // namespace velta::bridge
