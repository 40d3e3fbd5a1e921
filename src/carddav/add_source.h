#pragma once
// Adding a CardDAV source: the server's books discovered, the source stored
// with its password, then its first synchronisation. Nothing is stored
// when discovery fails, and no credential outlives a source that could not
// be saved.

#include <optional>
#include <string>
#include <vector>

#include "carddav/carddav_env.h"
#include "carddav/discovery.h"
#include "records/contacts.h"

namespace velta::carddav {

struct NewSource {
    std::string url;
    std::string username;
    std::optional<std::string> password;
    std::optional<std::string> account_id;  // its mail password is used instead
};

// 12 lower-case hexadecimal digits from a random UUID.
Result<std::string> new_source_id();
// The only book's name and the host in parentheses, else the host alone.
std::string source_label(const std::vector<DiscoveredBook>& books, std::string_view server);

// The source as its first synchronisation left it.
Task<Result<Source>> add_carddav_source(const CardDavEnv& env, NewSource input);

}  // namespace velta::carddav
