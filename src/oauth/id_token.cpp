/*
 * Reads single claims out of an id_token by decoding its middle part from base64url and parsing it
 * as JSON. The public readers build on id_token_claim or on the payload itself, and each call
 * decodes the token again, as no state is kept. id_token_address combines them: it first rules out
 * an address marked unverified, then picks the provider's reader.
 */
#include "oauth/id_token.h"

#include <cstdint>

#include "core/unicode_trim.h"
#include "json/parse.h"
#include "text/unicode_text.h"

namespace velta::oauth {

namespace {

// Value 0 to 63 of one base64url character, or -1 for one outside the alphabet, which includes
// '=', '+' and '/'.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// Unpadded base64url; padding, stray characters and set bits beyond the
// data in the last character are refused.
std::optional<std::string> base64url_decode(std::string_view text) {
    // A single leftover character carries 6 bits, too few for a byte, so no valid text has this
    // length.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = sextet(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        // At most 6 bits are pending before a character is added, so one byte at most is ready
        // each time. Older bits shifted out of `acc` were already written.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // "TQ" gives 12 bits with value 1232: the byte 77 ('M') and four zero bits left over. "TR"
    // gives 1233, whose leftover bits are not zero, so it is refused and each byte string has one
    // accepted spelling.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::optional<json::Value> payload(std::string_view id_token) {
    const auto first = id_token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view part = id_token.substr(first + 1);
    // The second dot is optional; without it the rest of the token is the payload.
    if (auto second = part.find('.'); second != std::string_view::npos) part = part.substr(0, second);
    auto bytes = base64url_decode(part);
    if (!bytes) return std::nullopt;
    auto value = json::parse(*bytes);
    if (!value.ok()) return std::nullopt;
    return std::move(value).value();
}

std::optional<std::string> address_like(std::optional<std::string> claim) {
    if (!claim) return std::nullopt;
    std::string out = mail::unicode_lower(trim_unicode_whitespace(*claim));
    if (out.find('@') == std::string::npos) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::string> id_token_claim(std::string_view id_token, std::string_view name) {
    auto value = payload(id_token);
    if (!value) return std::nullopt;
    const json::Value* member = value->find(name);
    if (!member || !member->is_string()) return std::nullopt;
    return member->as_string();
}

std::optional<std::string> google_id_token_email(std::string_view id_token) {
    auto email = id_token_claim(id_token, "email");
    if (!email) return std::nullopt;
    return mail::unicode_lower(*email);
}

std::optional<std::string> microsoft_id_token_email(std::string_view id_token) {
    // An "email" claim without '@' counts as missing too, so the fallback claim is still tried.
    if (auto email = address_like(id_token_claim(id_token, "email"))) return email;
    return address_like(id_token_claim(id_token, "preferred_username"));
}

std::optional<std::string> id_token_picture(std::string_view id_token) {
    auto picture = id_token_claim(id_token, "picture");
    if (!picture || picture->rfind("https://", 0) != 0) return std::nullopt;
    return picture;
}

bool id_token_email_unverified(std::string_view id_token) {
    auto value = payload(id_token);
    if (!value) return false;
    // A missing claim does not count as unverified. As text, only the exact spelling "false" does.
    const json::Value* verified = value->find("email_verified");
    if (!verified) return false;
    if (const bool* b = verified->if_bool()) return !*b;
    if (const std::string* s = verified->if_string()) return *s == "false";
    return false;
}

std::optional<std::string> id_token_address(std::string_view provider, const std::optional<std::string>& id_token) {
    if (!id_token) return std::nullopt;
    if (id_token_email_unverified(*id_token)) return std::nullopt;
    return provider == "microsoft" ? microsoft_id_token_email(*id_token) : google_id_token_email(*id_token);
}

}  // namespace velta::oauth
