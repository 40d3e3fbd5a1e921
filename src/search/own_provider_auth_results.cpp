/*
 * Decides whether a message's authentication results were written by the provider that hosts the
 * account's mailbox. Both the IMAP host and the authserv-id go through provider_key, which reduces
 * a host name to its registrable domain and then to a provider name, and the results are kept when
 * the two names agree. A domain outside the table stands for itself, so two hosts of an unlisted
 * domain still match each other. Nothing here holds state, and refused results come back as
 * nullopt.
 */
#include "search/own_provider_auth_results.h"

#include <array>
#include <utility>
#include <vector>

#include "core/unicode_trim.h"

namespace velta::search {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kProviders = {{
    {"apple.com", "apple"},
    {"icloud.com", "apple"},
    {"me.com", "apple"},
    {"mac.com", "apple"},
    {"google.com", "google"},
    {"gmail.com", "google"},
    {"googlemail.com", "google"},
    {"microsoft.com", "microsoft"},
    {"outlook.com", "microsoft"},
    {"hotmail.com", "microsoft"},
    {"live.com", "microsoft"},
    {"office365.com", "microsoft"},
    {"zoho.com", "zoho"},
    {"zoho.eu", "zoho"},
    {"zohomail.com", "zoho"},
    {"zohomail.eu", "zoho"},
    {"yahoo.com", "yahoo"},
    {"aol.com", "yahoo"},
    {"yahoodns.net", "yahoo"},
    {"fastmail.com", "fastmail"},
    {"fastmail.fm", "fastmail"},
    {"messagingengine.com", "fastmail"},
}};

bool is_generic_second_level(std::string_view label) {
    static constexpr std::array<std::string_view, 10> kGeneric = {"com", "net", "org", "gov", "edu",
                                                                  "co",  "ac",  "ne",  "or",  "gv"};
    for (auto g : kGeneric)
        if (label == g) return true;
    return false;
}

std::string provider_key(std::string_view host) { return provider_of_domain(registrable_domain(host)); }

}  // namespace

std::string registrable_domain(std::string_view host) {
    std::string_view h = trim_unicode_whitespace(host);
    while (!h.empty() && h.back() == '.') h.remove_suffix(1);
    std::string lower(h);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Empty labels count: "a..b" has three.
    std::vector<std::string_view> labels;
    std::string_view rest = lower;
    for (;;) {
        const auto dot = rest.find('.');
        labels.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (labels.size() <= 2) return lower;
    const std::size_t n = labels.size();
    // Both conditions are needed: "imap.example.co.uk" keeps three labels and gives
    // "example.co.uk", while "imap.mail.example.de" keeps two and gives "example.de".
    const bool country_under_generic = labels[n - 1].size() == 2 && is_generic_second_level(labels[n - 2]);
    const std::size_t keep = country_under_generic ? 3 : 2;
    std::string out;
    for (std::size_t i = n - keep; i < n; ++i) {
        // The index test keeps the dot after an empty first label: "a..b" gives ".b", not "b".
        if (!out.empty() || i != n - keep) out += '.';
        out += labels[i];
    }
    return out;
}

// Matches whole domains, so the caller must reduce the host first: "gmail.com" gives "google", but
// "imap.gmail.com" would come back unchanged.
std::string provider_of_domain(std::string_view registrable) {
    for (const auto& [domain, provider] : kProviders)
        if (domain == registrable) return std::string(provider);
    return std::string(registrable);
}

std::optional<AuthResults> keep_auth_results_from_own_provider(const std::optional<AuthResults>& results,
                                                               std::string_view imap_host) {
    if (!results) return std::nullopt;
    const std::string host_provider = provider_key(imap_host);
    // Without an authserv-id only the one provider known to write such headers is believed.
    if (!results->authserv_id) return host_provider == "microsoft" ? results : std::nullopt;
    // An empty IMAP host yields an empty key, which would otherwise equal the key of an empty
    // authserv-id.
    if (host_provider.empty()) return std::nullopt;
    if (provider_key(*results->authserv_id) == host_provider) return results;
    return std::nullopt;
}

}  // namespace velta::search
