#pragma once
// The page's content security policy and how served HTML gets its digests.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velta::platform {

// "'sha256-" + Base64 of the SHA-256 of the exact bytes + "'".
struct CspDigest {
    enum class Kind { Script, Style };
    Kind kind = Kind::Script;
    std::string source;
    bool operator==(const CspDigest&) const = default;
};

CspDigest script_digest_of(std::string_view bytes);
CspDigest style_digest_of(std::string_view bytes);

// The configured policy text, directives in their fixed order.
std::string configured_csp();

// Directive name -> sources, in the order they were read.
using CspDirectives = std::vector<std::pair<std::string, std::vector<std::string>>>;

CspDirectives parse_csp(std::string_view text);
std::string write_csp(const CspDirectives& directives);

// Placeholders a page may carry where a fresh nonce is wanted.
inline constexpr std::string_view kScriptNoncePlaceholder = "{{CORVANE_SCRIPT_NONCE}}";
inline constexpr std::string_view kStyleNoncePlaceholder = "{{CORVANE_STYLE_NONCE}}";

struct ServedPolicy {
    std::string page;    // the page text, nonces filled in
    std::string header;  // the Content-Security-Policy header value
};

// Adds nonces and digests (global ones first, then the page's) to the configured policy.
ServedPolicy policy_for_page(std::string_view configured, std::string page,
                             const std::vector<CspDigest>& digests);

}  // namespace velta::platform
