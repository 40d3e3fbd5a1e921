#pragma once
// Claims of an id_token, read without checking its signature, issuer,
// audience or expiry. That is sound only because the token is taken straight
// from the token endpoint's reply over TLS, and the sign-in then proves the
// address on the provider's mail servers before anything is kept. Every
// fault of the token (no dot, bad base64url, bad JSON, wrong type) reads as
// no claim.

#include <optional>
#include <string>
#include <string_view>

namespace velta::oauth {

// The claim when it is a JSON string.
std::optional<std::string> id_token_claim(std::string_view id_token, std::string_view name);
// "email", lower-cased.
std::optional<std::string> google_id_token_email(std::string_view id_token);
// "email", else "preferred_username": trimmed and lower-cased, only when it holds "@".
std::optional<std::string> microsoft_id_token_email(std::string_view id_token);
// "picture" when it begins with "https://".
std::optional<std::string> id_token_picture(std::string_view id_token);
// True when "email_verified" is present and false (the boolean or the text).
bool id_token_email_unverified(std::string_view id_token);

// The signed-in address for the provider: Microsoft's reader for
// "microsoft", Google's for any other; none without a token, and none when
// the provider says the address is not verified.
std::optional<std::string> id_token_address(std::string_view provider, const std::optional<std::string>& id_token);

}  // namespace velta::oauth
