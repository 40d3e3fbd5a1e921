/*
 * Fetches a URL under a policy, following redirects itself so that each hop is checked before it
 * is requested. For a host name, the addresses are looked up, judged by the filter and pinned for
 * curl, which keeps curl from resolving the name to something else; a literal address needs no
 * lookup. The HTTP client gets the same filter as well. One deadline spans lookups, requests and
 * redirects, and each failure comes back as a FetchError.
 */
#include "net/fetcher.h"

#include <fmt/format.h>

#include "core/clock.h"
#include "core/runtime.h"
#include "core/unicode_trim.h"
#include "core/with_timeout.h"
#include "http/curl_engine.h"
#include "net/fetch_url.h"

namespace velta::net {

namespace {

using K = FetchError::Kind;

// Tab is the one control character allowed; bytes above 0x7E, and so all non-ASCII text, are
// refused.
bool visible_ascii(std::string_view v) {
    for (unsigned char c : v)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    return true;
}

// "Text/HTML; charset=utf-8" gives "text/html". A missing header or one with other than visible
// ASCII gives none, while an empty value gives an empty string.
std::optional<std::string> content_type_of(const http::Response& r) {
    auto value = r.header("content-type");
    if (!value || !visible_ascii(*value)) return std::nullopt;
    std::string_view v = *value;
    v = v.substr(0, v.find(';'));
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    std::string out(v);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// curl's pinned entry for the host: the earlier pin of that host and port
// goes first, then every vetted address.
std::vector<std::string> pins_for(const http::UrlParts& url, const std::vector<boost::asio::ip::address>& addresses) {
    // For host h, port 443, an IPv4 address A and an IPv6 address B, the result is "-h:443" and
    // "h:443:A,[B]". The brackets keep the colons of B apart from the separators.
    std::string entry = fmt::format("{}:{}:", url.host, url.port);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i) entry += ',';
        entry += addresses[i].is_v6() ? "[" + addresses[i].to_string() + "]" : addresses[i].to_string();
    }
    return {fmt::format("-{}:{}", url.host, url.port), entry};
}

// The lookup's wait ends at the limit; the addresses are judged here.
Task<std::optional<Resolution>> resolve_within(const NameLookup& lookup, Clock& clock, std::string host,
                                               std::shared_ptr<const AddressFilter> filter, Duration limit) {
    auto asking = look_up(lookup, host);
    auto answer = co_await with_timeout(clock, limit, std::move(asking));
    // None means that the time ran out, which fetch reports as Timeout. Lookup failures and
    // refused addresses travel inside the Resolution instead.
    if (!answer) co_return std::nullopt;
    // Stands in for a missing filter, so that a policy without one admits no address.
    static const AddressFilter refuse_all = [](const boost::asio::ip::address&) { return false; };
    co_return judge_addresses(host, std::move(*answer), filter ? *filter : refuse_all);
}

}  // namespace

Fetcher::Fetcher(FetchPolicy policy, http::Client client, NameLookup lookup, Clock& clock)
    : policy_(std::move(policy)), client_(std::move(client)), lookup_(std::move(lookup)), clock_(&clock) {}

// The client options are read from the policy first and the policy is moved into the Fetcher last;
// moving it earlier would leave those options empty.
std::variant<Fetcher, FetchError> build_fetcher(FetchPolicy policy, const http::Environment& env,
                                                HostResolver resolver, Clock& clock) {
    // The engine supplies the executor for the new one and is dereferenced just below, so a null
    // must be caught here.
    if (!env.engine || !env.blocking) return FetchError{K::Network, "HTTP client could not be built"};
    http::Environment own;
    // A pool of its own: no connection of another client is ever reused.
    own.engine = http::Engine::create(env.engine->executor());
    own.extra_ca_pem = env.extra_ca_pem;
    own.blocking = env.blocking;
    http::ClientOptions options;
    options.user_agent = policy.user_agent;
    options.timeout = policy.timeout;
    options.max_body = static_cast<std::size_t>(policy.max_body_bytes);
    options.direct = true;
    options.receive_buffer = 256 * 1024;
    options.connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kConnectTimeout);
    // The client gets its own copy of the filter, or one that refuses everything when the policy
    // has none.
    options.address_filter = policy.address_filter
                                 ? std::make_shared<const http::AddressFilter>(*policy.address_filter)
                                 : std::make_shared<const http::AddressFilter>(
                                       [](const boost::asio::ip::address&) { return false; });
    http::Client client(std::move(own), std::move(options));
    // The hosts come from received mail: their lookups queue on their own
    // lane, never before an account's.
    NameLookup lookup{std::move(resolver), std::nullopt, LookupLane::remote_content};
    return Fetcher(std::move(policy), std::move(client), std::move(lookup), clock);
}

// The specific causes are tested before the general one, so a refused address or a timeout does
// not end up as a plain network error.
FetchError map_client_error(const http::HttpError& e, std::string_view host, std::uint64_t max_body_bytes) {
    if (e.refused_address) {
        // The host is left out when it is itself the refused address, which avoids "A → A".
        std::string text = host == *e.refused_address ? *e.refused_address : fmt::format("{} → {}", host, *e.refused_address);
        return FetchError{K::NonPublicAddress, std::move(text)};
    }
    if (e.timed_out) return FetchError{K::Timeout};
    if (e.too_large) return FetchError{K::BodyTooLarge, {}, max_body_bytes};
    return FetchError{K::Network, e.text};
}

// The fetcher is held by reference across suspensions, so it must outlive the task; the text is
// taken by value and lives in the coroutine.
Task<FetchOutcome> fetch(const Fetcher& f, std::string text) {
    const FetchPolicy& policy = f.policy_;
    Clock& clock = *f.clock_;
    // Fixed once, before the first hop: with 15 s allowed, a hop that takes 6 s leaves 9 s for all
    // the rest.
    const SteadyTime deadline = clock.steady_now() + policy.timeout;
    auto remaining = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.steady_now());
    };
    auto first = parse_fetch_url(trim_unicode_whitespace(text));
    if (auto* e = std::get_if<FetchError>(&first)) co_return std::move(*e);
    FetchUrl current = std::get<FetchUrl>(std::move(first));
    for (unsigned counter = 0;;) {
        // With max_redirects at 5 the counter passes at 0 to 5, which allows six requests; a
        // redirect from the sixth brings it to 6 and ends the fetch.
        if (counter > policy.max_redirects) co_return FetchError{K::TooManyRedirects};
        ++counter;
        // Inside the loop, so a redirect target meets the same scheme, port and address rules as
        // the first URL.
        if (auto refused = check_fetch_url(policy, current)) co_return std::move(*refused);
        http::Request request{.url = current.parts.text};
        if (!current.literal) {
            if (remaining().count() <= 0) co_return FetchError{K::Timeout};
            auto lookup =
                resolve_within(f.lookup_, clock, current.parts.host, policy.address_filter, remaining());
            std::optional<Resolution> resolved = co_await std::move(lookup);
            if (!resolved) co_return FetchError{K::Timeout};
            if (resolved->refused) co_return FetchError{K::NonPublicAddress, resolved->refused->text};
            if (resolved->failure) co_return FetchError{K::Network, "could not resolve host"};
            // Only addresses that came through the filter are pinned. Without the pin curl would
            // look the name up again and could get a different answer.
            request.pinned_addresses = pins_for(current.parts, resolved->addresses);
        }
        // Measured again because the lookup has used part of the time; the request gets only what
        // is left.
        const auto left = remaining();
        if (left.count() <= 0) co_return FetchError{K::Timeout};
        request.timeout = left;
        auto sent = f.client_.send(std::move(request));
        http::Outcome outcome = co_await std::move(sent);
        if (auto* e = std::get_if<http::HttpError>(&outcome))
            co_return map_client_error(*e, current.parts.host, policy.max_body_bytes);
        auto& response = std::get<http::Response>(outcome);
        const auto status = static_cast<std::uint64_t>(response.status);
        if (status >= 300 && status <= 399) {
            auto location = response.header("location");
            // A 3xx answer without a usable target, such as a 304, is reported by its status.
            if (!location || !visible_ascii(*location)) co_return FetchError{K::HttpStatus, {}, status};
            // A relative target is resolved against the current hop, not the first URL.
            auto next = resolve_fetch_url(current, *location);
            if (auto* e = std::get_if<FetchError>(&next)) co_return std::move(*e);
            current = std::get<FetchUrl>(std::move(next));
            continue;
        }
        if (status < 200 || status > 299) co_return FetchError{K::HttpStatus, {}, status};
        Fetched out;
        out.content_type = content_type_of(response);
        // The content type is read first and the body then moved out, so a large body is not
        // copied.
        out.bytes = std::move(response.body);
        co_return std::move(out);
    }
}

}  // namespace velta::net
