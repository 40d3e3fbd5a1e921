/*
 * Decides which authentication results of a message count, by reducing host names to a provider
 * key and comparing keys. A key is the registrable domain looked up in a table, so different hosts
 * of one provider compare equal and an unlisted domain stands for itself. One test holds the
 * header's claimed provider against the account's IMAP host, the other against the hosts that the
 * Received headers above it name. No state is kept between calls.
 */
#include "message/own_provider_auth_results.h"

#include <array>
#include <utility>
#include <vector>

#include "core/unicode_trim.h"

namespace velta::search {

namespace {

// The lookup is an exact match on what registrable_domain returns, so an entry must be lower case
// and already cut to that form; "mail.me.com" would not be found through provider_key.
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

// The caller asks this only under a two-letter last label, so "shop.co.com" is still cut to
// "co.com".
bool is_generic_second_level(std::string_view label) {
    static constexpr std::array<std::string_view, 10> kGeneric = {"com", "net", "org", "gov", "edu",
                                                                  "co",  "ac",  "ne",  "or",  "gv"};
    for (auto g : kGeneric)
        if (label == g) return true;
    return false;
}

// "imap.gmail.com" becomes "gmail.com" and then "google", the same key that "mx.google.com" gets.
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
    // This also keeps the index n - 2 below in range. An empty host gives one empty label and
    // comes back empty.
    if (labels.size() <= 2) return lower;
    const std::size_t n = labels.size();
    // In "mail.example.co.uk" the last label has two letters and "co" is in the list, so three
    // labels stay: "example.co.uk". In "imap.zoho.eu" the label "zoho" is not in the list, so two
    // stay: "zoho.eu".
    const bool country_under_generic = labels[n - 1].size() == 2 && is_generic_second_level(labels[n - 2]);
    const std::size_t keep = country_under_generic ? 3 : 2;
    std::string out;
    for (std::size_t i = n - keep; i < n; ++i) {
        // The index test adds the dot even when the first kept label is empty: "a..b" gives ".b".
        if (!out.empty() || i != n - keep) out += '.';
        out += labels[i];
    }
    return out;
}

std::string provider_of_domain(std::string_view registrable) {
    for (const auto& [domain, provider] : kProviders)
        if (domain == registrable) return std::string(provider);
    return std::string(registrable);
}

namespace {

// Expects lower case, which received_by_host supplies: a capital letter fails the character check
// below. The name needs an inner dot, so "localhost" is refused.
bool host_name(std::string_view h) {
    if (h.empty() || h.front() == '.' || h.back() == '.' || h.find('.') == std::string_view::npos) return false;
    std::string_view last = h.substr(h.rfind('.') + 1);
    bool last_has_letter = false;
    for (char c : last) last_has_letter = last_has_letter || (c >= 'a' && c <= 'z');
    if (!last_has_letter) return false;  // an IPv4 address
    // Names inside a provider's own network say nothing about whose it is.
    for (std::string_view private_tld : {"internal", "local", "localdomain", "lan", "home", "corp", "intranet"})
        if (last == private_tld) return false;
    char prev = '.';
    for (char c : h) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok || (c == '.' && prev == '.')) return false;
        prev = c;
    }
    return true;
}

}  // namespace

std::optional<std::string> received_by_host(std::string_view received) {
    // Words outside comments; a comment may hold anything, "by" included.
    std::vector<std::string> words;
    std::string word;
    int depth = 0;
    auto flush = [&] {
        if (!word.empty()) words.push_back(std::move(word));
        // A moved-from string has no specified content, so it is cleared before the next word is
        // gathered.
        word.clear();
    };
    for (std::size_t i = 0; i < received.size(); ++i) {
        const char c = received[i];
        // Inside a comment a backslash quotes the next character, so "\)" does not close the
        // comment.
        if (c == '\\' && depth > 0) {
            ++i;
            continue;
        }
        if (c == '(') {
            flush();
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (depth > 0) {
            continue;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';') {
            flush();
            if (c == ';') break;  // the date follows
        } else {
            word += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    flush();
    // The first "by" that has a word after it decides: an unusable host there gives none, and no
    // later "by" is tried. "from a.example (x by y) by MX.Example.com. with SMTP" gives
    // "mx.example.com".
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] != "by") continue;
        std::string host = words[i + 1];
        while (!host.empty() && host.back() == '.') host.pop_back();
        if (!host_name(host)) return std::nullopt;
        return host;
    }
    return std::nullopt;
}

bool auth_results_above_foreign_hops(const std::optional<std::string>& authserv_id,
                                     const std::vector<std::string>& received_above) {
    const std::string claimed = authserv_id ? provider_key(*authserv_id) : std::string("microsoft");
    // One hop of a differing provider is enough to refuse; an empty list contradicts nothing and
    // passes.
    for (const auto& received : received_above) {
        const auto by = received_by_host(received);
        if (by && provider_key(*by) != claimed) return false;
    }
    return true;
}

std::optional<AuthResults> keep_auth_results_from_own_provider(const std::optional<AuthResults>& results,
                                                               std::string_view imap_host) {
    if (!results) return std::nullopt;
    const std::string host_provider = provider_key(imap_host);
    // Without an authserv-id only the one provider known to write such headers is believed.
    if (!results->authserv_id) return host_provider == "microsoft" ? results : std::nullopt;
    // A blank IMAP host has an empty key, which would otherwise equal the key of a blank
    // authserv-id.
    if (host_provider.empty()) return std::nullopt;
    if (provider_key(*results->authserv_id) == host_provider) return results;
    return std::nullopt;
}

}  // namespace velta::search
