#pragma once
// Finding a server's address books: the address itself when it is one,
// else its principal, the principal's address-book home set and the books
// in that set. Every address met on the way must keep the server's origin,
// since the password goes with every request and is stored for the books.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "carddav/dav_client.h"

namespace velta::carddav {

struct DiscoveredBook {
    std::string url;
    std::optional<std::string> name;
};

inline constexpr std::string_view kPrincipalBody =
    R"(<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:"><d:prop><d:current-user-principal/><d:resourcetype/></d:prop></d:propfind>)";
inline constexpr std::string_view kHomeSetBody =
    R"(<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav"><d:prop><c:addressbook-home-set/></d:prop></d:propfind>)";
inline constexpr std::string_view kBooksBody =
    R"(<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:"><d:prop><d:resourcetype/><d:displayname/></d:prop></d:propfind>)";

// `server` is the normalised address; the result is never empty.
Task<Result<std::vector<DiscoveredBook>>> discover_address_books(const CardDavClient& client, std::string server);

}  // namespace velta::carddav
