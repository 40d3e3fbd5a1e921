/*
 * Turns a mail address into its picture URL and builds the guarded fetcher that loads it.
 * avatar_http_client takes policy and resolver from the AvatarSource, with avatar_fetch_policy as
 * the fallback, and reports a failed build through avatar_client_error.
 */
#include "api/avatar.h"

#include <fmt/format.h>
#include <openssl/sha.h>

#include "core/ui_language.h"
#include "text/unicode_text.h"

namespace velta::api {

std::string avatar_url(std::string_view email, std::string_view origin) {
    const std::string key = mail::unicode_lower(mail::trim_unicode_space(email));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    std::string hex;
    // Two hex digits for each of the 32 digest bytes.
    hex.reserve(64);
    for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
    // d=404 asks for a 404 instead of a substitute picture; fetch_avatar reads that status as "no
    // picture".
    return fmt::format("{}/avatar/{}?s=128&d=404", origin, hex);
}

net::FetchPolicy avatar_fetch_policy() {
    net::FetchPolicy p = net::default_fetch_policy();
    p.user_agent = "Corvane";
    p.timeout = std::chrono::seconds(10);
    p.max_body_bytes = 524288;
    return p;
}

AppError avatar_client_error(std::string_view failure) {
    return AppError::message(
        fmt::format(fmt::runtime(localized("client HTTP: {}", "HTTP client: {}", "HTTP-Client: {}")), failure));
}

Result<net::Fetcher> avatar_http_client(const http::Environment& env, const AvatarSource& source) {
    net::FetchPolicy policy = source.policy ? *source.policy : avatar_fetch_policy();
    auto built = source.resolver ? net::build_fetcher(std::move(policy), env, source.resolver)
                                 : net::build_fetcher(std::move(policy), env);
    if (auto* e = std::get_if<net::FetchError>(&built)) return avatar_client_error(net::fetch_error_display(*e));
    return std::get<net::Fetcher>(std::move(built));
}

}  // namespace velta::api
