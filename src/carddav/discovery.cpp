/*
 * Runs up to three PROPFIND steps, each starting from an address the previous answer gave, and
 * stops at the first error. propfind refuses an answer that ended off the server's origin, and
 * next_url refuses an href leading off it before anything is sent there. Relative hrefs are
 * resolved against the final URL of the answer that held them, so a redirect within the origin is
 * allowed for.
 */
#include "carddav/discovery.h"

#include "carddav/carddav_texts.h"
#include "carddav/dav_url.h"
#include "carddav/multistatus.h"

namespace velta::carddav {

namespace {

// One answer: the responses, and the address their relative hrefs are resolved against.
struct Step {
    std::string final_url;
    std::vector<DavResponse> responses;
};

// The origin is tested after the exchange because redirects are followed inside dav_request, and
// before parsing, so a foreign answer is never read. `client` and `server` are references and must
// outlive the task.
Task<Result<Step>> propfind(const CardDavClient& client, const std::string& server, std::string url,
                            std::string_view depth, std::string_view body) {
    auto request = dav_request(client, "PROPFIND", std::move(url), std::string(depth), std::string(body));
    Result<DavAnswer> answer = co_await std::move(request);
    if (!answer.ok()) co_return answer.error();
    if (auto same = require_origin(server, answer->final_url); !same.ok()) co_return same.error();
    auto responses = parse_multistatus(answer->body);
    if (!responses.ok()) co_return responses.error();
    co_return Step{std::move(answer->final_url), std::move(responses).value()};
}

// The href resolved against `base`, refused off the server's origin.
Result<std::string> next_url(const std::string& server, const std::string& base, const std::string& href) {
    VELTA_ASSIGN_OR_RETURN(std::string url, resolve_href(base, href));
    VELTA_TRY(require_origin(server, url));
    return url;
}

}  // namespace

Task<Result<std::vector<DiscoveredBook>>> discover_address_books(const CardDavClient& client, std::string server) {
    auto first = propfind(client, server, server, "0", kPrincipalBody);
    Result<Step> root = co_await std::move(first);
    if (!root.ok()) co_return root.error();

    // The start address is itself a book. Its URL is the one the redirects ended at, not the
    // response's href, and its name comes from the first response that has one, whichever that is.
    for (const auto& r : root->responses) {
        if (!r.is_addressbook) continue;
        DiscoveredBook book{root->final_url, std::nullopt};
        for (const auto& n : root->responses)
            if (n.displayname) {
                book.name = n.displayname;
                break;
            }
        co_return std::vector<DiscoveredBook>{std::move(book)};
    }

    // Points into root->responses, so `root` has to stay unchanged until the href has been
    // resolved. The first response with a principal wins.
    const std::optional<std::string>* principal = nullptr;
    for (const auto& r : root->responses)
        if (r.principal) {
            principal = &r.principal;
            break;
        }
    if (!principal) co_return no_carddav_service();
    auto p = next_url(server, root->final_url, **principal);
    if (!p.ok()) co_return p.error();

    auto second = propfind(client, server, std::move(p).value(), "0", kHomeSetBody);
    Result<Step> principal_step = co_await std::move(second);
    if (!principal_step.ok()) co_return principal_step.error();
    const std::optional<std::string>* home = nullptr;
    for (const auto& r : principal_step->responses)
        if (r.home_set) {
            home = &r.home_set;
            break;
        }
    if (!home) co_return no_home_set();
    auto h = next_url(server, principal_step->final_url, **home);
    if (!h.ok()) co_return h.error();

    // Depth 1 covers the home set and its direct members, so one answer lists the books. The home
    // set itself is skipped below unless it is marked as an address book.
    auto third = propfind(client, server, std::move(h).value(), "1", kBooksBody);
    Result<Step> home_step = co_await std::move(third);
    if (!home_step.ok()) co_return home_step.error();
    std::vector<DiscoveredBook> books;
    for (const auto& r : home_step->responses) {
        if (!r.is_addressbook) continue;
        auto url = resolve_href(home_step->final_url, r.href);
        // An href that cannot be resolved costs only that book; the others are still collected.
        if (!url.ok()) continue;
        // One book elsewhere refuses the whole server: its password would follow.
        if (auto same = require_origin(server, *url); !same.ok()) co_return same.error();
        books.push_back({std::move(url).value(), r.displayname});
    }
    if (books.empty()) co_return no_address_book();
    co_return books;
}

}  // namespace velta::carddav
